// The public site through the whole server: same paths and rule as the
// desktop program, API paths untouched.

#include "site/site.hpp"

#include <gtest/gtest.h>

#include "lib/assets/asset_writer.hpp"
#include "lib/assets/embedded_site.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::site {
namespace {

using testing::Reply;
using testing::TestServer;

std::vector<std::byte> packed_site() {
  std::vector<assets::AssetFile> files = {
      {"/index.html", "<p>root</p>"},
      {"/app/desktop.html", "<p>desktop</p>"},
      {"/de/app/desktop.html", "<p>Schreibtisch</p>"},
      {"/_nuxt/entry.abc.js", "export default 1;"},
      {"/logo.svg", "<svg/>"},
  };
  return assets::pack_assets(std::move(files)).value();
}

class SiteTest : public ::testing::Test {
 protected:
  static TestServer::Config with_site(const std::vector<std::byte>& blob) {
    TestServer::Config config;
    config.site = make_handler(blob).value();
    return config;
  }

  std::vector<std::byte> blob_ = packed_site();
  TestServer server_{with_site(blob_)};
};

TEST_F(SiteTest, PagesAssetsAndFallbacks) {
  const testing::Headers page = {{"Accept", "text/html,application/xhtml+xml"}};
  const struct {
    const char* target;
    bool navigation;
    unsigned status;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", true, 200, "<p>root</p>", "text/html"},
      {"/app/desktop", true, 200, "<p>desktop</p>", "text/html"},
      {"/de/app/desktop?x=1", true, 200, "<p>Schreibtisch</p>", "text/html"},
      {"/file/abc123", true, 200, "<p>root</p>", "text/html"},  // client-side route
      {"/_nuxt/entry.abc.js", false, 200, "export default 1;", "text/javascript"},
      {"/logo.svg", false, 200, "<svg/>", "image/svg+xml"},
      {"/_nuxt/missing.js", false, 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = server_.client().get(c.target, c.navigation ? page : testing::Headers{});
    EXPECT_EQ(reply.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_TRUE(reply.header("Content-Type").value_or("").starts_with(c.type))
          << reply.header("Content-Type").value_or("");
    }
  }
  EXPECT_EQ(server_.client().get("/_nuxt/entry.abc.js").header("Cache-Control"),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(server_.client().get("/", page).header("Cache-Control"), "no-cache");
}

TEST_F(SiteTest, ApiPathsAndOtherMethodsAreNotTheSite) {
  EXPECT_EQ(server_.client().get("/api/unknown").code(), 404);
  EXPECT_EQ(server_.client().get("/dev/unknown").code(), 404);
  const Reply post = server_.client().request("POST", "/app/desktop");
  EXPECT_EQ(post.status, 405u);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  const Reply head = server_.client().request("HEAD", "/", {}, {{"Accept", "text/html"}});
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
}

TEST(Site, TheEmbeddedBuildOpensAndServesItsRootPage) {
  auto handler = make_handler(assets::embedded_site_blob());
  ASSERT_TRUE(handler) << handler.error();
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/";
  request.headers = {{"Accept", "text/html"}};
  const http::Response response = (*handler)(request);
  EXPECT_EQ(response.status, 200u);
  EXPECT_TRUE(response.content_type.starts_with("text/html"));
  EXPECT_NE(response.body.find("<html"), std::string::npos);
}

TEST(Site, AnUnusableBlobIsReported) {
  const std::vector<std::byte> junk(64, std::byte{0x5a});
  EXPECT_FALSE(make_handler(junk));
}

}  // namespace
}  // namespace skivra::server::site
