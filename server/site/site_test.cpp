// The public site through the whole server: same paths and rule as the
// desktop program, API paths untouched.

#include "site/site.hpp"

#include <gtest/gtest.h>

#include "lib/assets/asset_table.hpp"
#include "lib/assets/asset_writer.hpp"
#include "lib/assets/embedded_site.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::site {
namespace {

using testing::Reply;
using testing::TestServer;

// Packs five small files with the asset writer into the kind of blob the handler opens. value()
// throws if packing fails, so every test in this fixture stops at setup.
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

// blob_ is declared before server_, so it is built first and destroyed last. The handler keeps
// views into the blob, and the blob must outlive it.
class SiteTest : public ::testing::Test {
 protected:
  static TestServer::Config with_site(const std::vector<std::byte>& blob) {
    TestServer::Config config;
    // value() throws when the blob cannot be opened, which fails the fixture instead of starting a
    // server without a site.
    config.site = make_handler(blob).value();
    return config;
  }

  std::vector<std::byte> blob_ = packed_site();
  TestServer server_{with_site(blob_)};
};

TEST_F(SiteTest, PagesAssetsAndFallbacks) {
  const testing::Headers page = {{"Accept", "text/html,application/xhtml+xml"}};
  // Accept: text/html is sent only when navigation is set. "/file/abc123" has no file, and as a
  // navigation it is expected to answer the root page. "/_nuxt/missing.js" is not a navigation and
  // is expected to give 404, with no body or type checked.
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
    // The type is compared by prefix, so a parameter such as a charset after it still passes.
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
      EXPECT_TRUE(reply.header("Content-Type").value_or("").starts_with(c.type))
          << reply.header("Content-Type").value_or("");
    }
  }
  // Paths under /_nuxt/ get the year-long immutable policy. Every other path, "/" included, gets
  // no-cache.
  EXPECT_EQ(server_.client().get("/_nuxt/entry.abc.js").header("Cache-Control"),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(server_.client().get("/", page).header("Cache-Control"), "no-cache");
}

TEST_F(SiteTest, ApiPathsAndOtherMethodsAreNotTheSite) {
  EXPECT_EQ(server_.client().get("/api/unknown").code(), 404);
  EXPECT_EQ(server_.client().get("/dev/unknown").code(), 404);
  // A POST reaches the site handler, which refuses it with 405 and an Allow header naming GET and
  // HEAD.
  const Reply post = server_.client().request("POST", "/app/desktop");
  EXPECT_EQ(post.status, 405u);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  const Reply head = server_.client().request("HEAD", "/", {}, {{"Accept", "text/html"}});
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
}

// The stored Brotli stream goes out as it is to clients that take br; others
// get it decompressed; both are validated by a strong ETag.
TEST_F(SiteTest, BrotliBytesAsStoredIdentityForOthersAndRevalidation) {
  // Opens the fixture's own blob to read the stored compressed bytes each key is expected to go
  // out as.
  const auto table = assets::AssetTable::open(blob_).value();
  const testing::Headers takes_br = {{"Accept-Encoding", "gzip, deflate, br"}};
  for (const char* key : {"/index.html", "/_nuxt/entry.abc.js", "/logo.svg"}) {
    SCOPED_TRACE(key);
    const assets::AssetEntry stored = *table.find(key);
    // "br;q=0" names Brotli but refuses it, so the test expects the identity form even though br
    // appears in the header.
    const Reply identity = server_.client().get(key, {{"Accept-Encoding", "gzip, br;q=0"}});
    const Reply brotli = server_.client().get(key, takes_br);
    ASSERT_EQ(identity.status, 200u);
    ASSERT_EQ(brotli.status, 200u);
    EXPECT_FALSE(identity.header("Content-Encoding"));
    EXPECT_EQ(brotli.header("Content-Encoding"), "br");
    EXPECT_EQ(brotli.body, std::string(reinterpret_cast<const char*>(stored.compressed.data()),
                                       stored.compressed.size()));
    // Decompressing the br body, with the identity size as the expected length, must give exactly
    // the identity body. Both answers are therefore the same entry.
    const auto decoded = assets::AssetTable::decompress(
        {key, std::as_bytes(std::span(brotli.body)), identity.body.size()});
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, identity.body);
    EXPECT_EQ(identity.header("Content-Type"), brotli.header("Content-Type"));
    for (const Reply* reply : {&identity, &brotli}) {
      EXPECT_EQ(reply->header("Vary"), "Accept-Encoding");
    }
    EXPECT_FALSE(server_.client().get(key).header("Content-Encoding"));  // no header: identity

    // Strong, distinct per representation, and answered with 304 when matched.
    const std::string tag = brotli.header("ETag").value_or("");
    // A quoted Base64url SHA-256 digest is 43 characters plus two quotes, so the size check rules
    // out a short or empty tag. The identity tag lacks the "-br" suffix, so the two tags differ.
    ASSERT_TRUE(tag.starts_with('"') && tag.ends_with('"') && tag.size() > 20) << tag;
    EXPECT_NE(identity.header("ETag"), tag);
    // A matching tag must hit when it is sent alone, when it is one entry of a list, and when "*"
    // is sent instead.
    for (const std::string& condition : {tag, "\"other\", " + tag, std::string("*")}) {
      SCOPED_TRACE(condition);
      testing::Headers headers = takes_br;
      headers.emplace_back("If-None-Match", condition);
      const Reply not_modified = server_.client().get(key, headers);
      EXPECT_EQ(not_modified.status, 304u);
      EXPECT_TRUE(not_modified.body.empty());
      EXPECT_EQ(not_modified.header("ETag"), tag);
      EXPECT_EQ(not_modified.header("Vary"), "Accept-Encoding");
    }
    // This request names no coding, so its validator is the identity tag. The br tag sent does not
    // match it, and the full identity body comes back.
    const Reply changed = server_.client().get(key, {{"If-None-Match", tag}});  // identity wanted
    EXPECT_EQ(changed.status, 200u);
    EXPECT_EQ(changed.body, identity.body);
  }
  // A 404 returns from the handler before ETag or Content-Encoding is set.
  const Reply missing = server_.client().get("/_nuxt/missing.js", takes_br);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_FALSE(missing.header("Content-Encoding"));
  EXPECT_FALSE(missing.header("ETag"));
}

TEST_F(SiteTest, HeadGivesTheHeadersOfGet) {
  for (const auto& headers :
       {testing::Headers{{"Accept", "text/html"}},
        testing::Headers{{"Accept", "text/html"}, {"Accept-Encoding", "br"}}}) {
    const Reply get = server_.client().get("/", headers);
    // For both codings, HEAD must carry the same headers as GET, and its Content-Length must equal
    // the size of the body GET sends.
    const Reply head = server_.client().request("HEAD", "/", {}, headers);
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
    for (const char* name : {"Content-Type", "Content-Encoding", "ETag", "Vary", "Cache-Control"}) {
      EXPECT_EQ(head.header(name), get.header(name)) << name;
    }
  }
  // A raw request shows that nothing follows the blank line ending the headers. "<p>desktop</p>"
  // is 3 + 7 + 4 = 14 bytes, hence the expected Content-Length.
  const std::string raw = server_.client().raw(
      "HEAD /app/desktop HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;  // no body after the headers
  EXPECT_NE(raw.find("Content-Length: 14\r\n"), std::string::npos) << raw;
}

TEST(Site, TheEmbeddedBuildOpensAndServesItsRootPage) {
  // The build linked into the program must open as an asset table and serve an HTML root page.
  auto handler = make_handler(assets::embedded_site_blob());
  ASSERT_TRUE(handler) << handler.error();
  http::Request request;
  request.method = "GET";
  // The handler is called directly, without the server, so the test sets both target and path on
  // the hand-built request.
  request.target = request.path = "/";
  request.headers = {{"Accept", "text/html"}};
  const http::Response response = (*handler)(request);
  EXPECT_EQ(response.status, 200u);
  EXPECT_TRUE(response.content_type.starts_with("text/html"));
  EXPECT_NE(response.body.find("<html"), std::string::npos);
}

TEST(Site, AnUnusableBlobIsReported) {
  // Sixty-four copies of one byte are not a table AssetTable::open accepts, so make_handler must
  // return an error instead of a handler.
  const std::vector<std::byte> junk(64, std::byte{0x5a});
  EXPECT_FALSE(make_handler(junk));
}

}  // namespace
}  // namespace skivra::server::site
