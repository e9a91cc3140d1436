// The site as the executable delivers it: the "/login" page and the scripts
// it loads go out as the stored Brotli bytes to clients that take br, as
// plain bytes to others, and are revalidated with 304. Prints the bytes a
// first load transfers either way.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>

#include "lib/assets/asset_table.hpp"
#include "testing/server_process.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::site {
namespace {

using testing::Headers;
using testing::Reply;

// Same-origin scripts a page names (script src and module preloads).
std::set<std::string> scripts_of(const std::string& html) {
  static const std::regex kScript(R"re((?:src|href)="(/[^"]+\.m?js)")re");
  std::set<std::string> found;
  for (std::sregex_iterator it(html.begin(), html.end(), kScript), end; it != end; ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST(SiteExecutable, LoginPageAndItsScriptsGoOutAsStored) {
  testing::RunningServer server(SKIVRA_SERVER_BINARY, {});
  ASSERT_NE(server.port(), 0) << server.log();
  const testing::Client client(server.port());
  const Headers page = {{"Accept", "text/html"}};
  const Headers page_br = {{"Accept", "text/html"}, {"Accept-Encoding", "gzip, deflate, br"}};

  const Reply login = client.get("/login", page);
  ASSERT_EQ(login.status, 200u);
  std::vector<std::string> targets = {"/login"};
  for (const std::string& script : scripts_of(login.body)) targets.push_back(script);
  ASSERT_GT(targets.size(), 1u) << login.body.substr(0, 400);

  std::size_t identity_bytes = 0;
  std::size_t brotli_bytes = 0;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const Reply identity = client.get(target, page);
    const Reply brotli = client.get(target, page_br);
    ASSERT_EQ(identity.status, 200u);
    ASSERT_EQ(brotli.status, 200u);
    EXPECT_FALSE(identity.header("Content-Encoding"));
    EXPECT_EQ(brotli.header("Content-Encoding"), "br");
    EXPECT_EQ(identity.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(brotli.header("Vary"), "Accept-Encoding");
    const auto decoded = assets::AssetTable::decompress(
        {target, std::as_bytes(std::span(brotli.body)), identity.body.size()});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, identity.body);

    Headers revalidate = page_br;
    revalidate.emplace_back("If-None-Match", brotli.header("ETag").value_or("\"none\""));
    const Reply not_modified = client.get(target, revalidate);
    EXPECT_EQ(not_modified.status, 304u);
    EXPECT_TRUE(not_modified.body.empty());

    identity_bytes += identity.body.size();
    brotli_bytes += brotli.body.size();
  }
  std::printf(
      "[figure] /login and its %zu scripts: %zu bytes without br, %zu bytes with br (%.1f %%)\n",
      targets.size() - 1, identity_bytes, brotli_bytes,
      100.0 * static_cast<double>(brotli_bytes) / static_cast<double>(identity_bytes));
  EXPECT_LT(brotli_bytes, identity_bytes);
}

}  // namespace
}  // namespace skivra::server::site
