/*
 * Packs a small fixed site with pack_assets and opens it as an AssetTable in a fixture. The main
 * test then drives serve, resolve and serve_entry through a table of request paths, checking the
 * status, the answering key, the body and the content type. It also checks that resolve hands back
 * the stored compressed bytes in place. Further tests cover the path-length boundary, a table with
 * no root page, a damaged raw length that must surface as a 500, and the extension-to-type mapping
 * of mime_type.
 */
#include "lib/assets/asset_serve.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/assets/asset_errors.hpp"
#include "lib/assets/asset_format.hpp"
#include "lib/assets/asset_writer.hpp"

namespace skivra::assets {
namespace {

// The keys exercise specific rules: a non-ASCII name with a space needs percent-decoding,
// "/100%.txt" holds a literal '%', and "/docs/index.html" is reached only through the directory
// candidate.
const std::map<std::string, std::string> kSite = {
    {"/index.html", "<p>root</p>"},
    {"/app/desktop.html", "<p>desktop</p>"},
    {"/de/app/desktop.html", "<p>Schreibtisch</p>"},
    {"/app/desktop/_payload.json", "{\"route\":\"/app/desktop\"}"},
    {"/_nuxt/abc.js", "export default 1;"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/notes/caf\xc3\xa9 menu.txt", "espresso"},
    {"/100%.txt", "percent"},
};

// The packing options are passed as they stand; value() throws if packing fails, which fails the
// test.
std::vector<std::byte> pack(const std::map<std::string, std::string>& site) {
  std::vector<AssetFile> files;
  for (const auto& [key, content] : site) files.push_back({key, content});
  return pack_assets(files, {1, 1, 0}).value();
}

class Serve : public ::testing::Test {
 protected:
  // blob_ is declared before table_ so it is initialized first; table_ points into blob_'s bytes,
  // so blob_ must outlive it.
  std::vector<std::byte> blob_ = pack(kSite);
  AssetTable table_ = AssetTable::open(blob_).value();
};

// key is checked only for status 200; error is the expected body for every other status.
struct Case {
  std::string path;
  bool navigation;
  int status;
  std::string key;         // for 200
  std::string_view error;  // body for other statuses
};

TEST_F(Serve, ResolvesRequestPaths) {
  // One slash plus kMaxRequestPath characters is one over the limit, so the path gets a 414.
  const std::string long_path = "/" + std::string(kMaxRequestPath, 'a');
  // "/app/desktop%2F" decodes to "app/desktop/", which no candidate matches, so only the
  // navigation fallback answers it. An unencoded "/100%.txt" fails because ".t" is not hex. A
  // query three times the limit shows that the query is ignored.
  const std::vector<Case> cases = {
      {"/app/desktop", true, 200, "/app/desktop.html", {}},
      {"/de/app/desktop", true, 200, "/de/app/desktop.html", {}},
      {"/app/desktop/", true, 200, "/app/desktop.html", {}},
      {"/app/desktop.html", false, 200, "/app/desktop.html", {}},
      {"app/desktop", true, 200, "/app/desktop.html", {}},
      {"/", true, 200, "/index.html", {}},
      {"", true, 200, "/index.html", {}},
      {"/?x=1", true, 200, "/index.html", {}},
      {"/app/desktop?1234#f", true, 200, "/app/desktop.html", {}},
      {"/app/desktop#top?not-a-query", true, 200, "/app/desktop.html", {}},
      {"/app/desktop/_payload.json?5f2a", false, 200, "/app/desktop/_payload.json", {}},
      {"/docs", true, 200, "/docs/index.html", {}},
      {"/docs/", true, 200, "/docs/index.html", {}},
      {"/_nuxt/abc.js", false, 200, "/_nuxt/abc.js", {}},
      {"/notes/caf%C3%A9%20menu.txt", false, 200, "/notes/caf\xc3\xa9 menu.txt", {}},
      {"/notes/caf%c3%a9%20menu.txt", false, 200, "/notes/caf\xc3\xa9 menu.txt", {}},
      {"/100%25.txt", false, 200, "/100%.txt", {}},
      {"/app/desktop%2F", true, 200, "/index.html", {}},  // only a literal "/" is dropped
      {"/index.html?" + std::string(3 * kMaxRequestPath, 'q'), false, 200, "/index.html", {}},
      // Navigations to unknown routes get the root page; nothing else does.
      {"/unknown/page", true, 200, "/index.html", {}},
      {"/app..desktop", true, 200, "/index.html", {}},
      {"/unknown/page", false, 404, {}, errors::kNotFoundBody},
      {"/_nuxt/x.js", false, 404, {}, errors::kNotFoundBody},
      {"/app/desktop/_payload.json.missing", false, 404, {}, errors::kNotFoundBody},
      {"/app/desktop//", false, 404, {}, errors::kNotFoundBody},  // one "/" only
      // Requests that can never name an asset.
      {"/100%.txt", true, 400, {}, errors::kBadRequestEncoding},
      {"/%G1", true, 400, {}, errors::kBadRequestEncoding},
      {"/abc%", true, 400, {}, errors::kBadRequestEncoding},
      {"/abc%4", false, 400, {}, errors::kBadRequestEncoding},
      {"/a%00b", true, 400, {}, errors::kBadRequestNul},
      {"/../index.html", true, 400, {}, errors::kBadRequestDotDot},
      {"/_nuxt/../index.html", false, 400, {}, errors::kBadRequestDotDot},
      {"/%2e%2e/index.html", true, 400, {}, errors::kBadRequestDotDot},
      {"/app/%2E%2E", true, 400, {}, errors::kBadRequestDotDot},
      {"/..", true, 400, {}, errors::kBadRequestDotDot},
      {long_path, true, 414, {}, errors::kUriTooLong},
  };
  for (const Case& c : cases) {
    // The label is capped at 60 characters so that the long paths keep failure messages short.
    const std::string label = c.path.substr(0, 60) + (c.navigation ? " (navigation)" : "");
    const ServedAsset got = serve(table_, c.path, c.navigation);
    EXPECT_EQ(got.status, c.status) << label;
    EXPECT_EQ(got.key, c.key) << label;
    if (c.status == 200) {
      EXPECT_EQ(got.body, kSite.at(c.key)) << label;
      EXPECT_EQ(got.mime, mime_type(c.key)) << label;
    } else {
      EXPECT_EQ(got.body, c.error) << label;
      EXPECT_EQ(got.mime, "text/plain; charset=utf-8") << label;
    }
    // resolve() follows the same rule and hands out the stored bytes.
    const auto entry = resolve(table_, c.path, c.navigation);
    // ASSERT returns from the test on a mismatch, so the branches below never touch the wrong side
    // of the expected.
    ASSERT_EQ(entry.has_value(), c.status == 200) << label;
    if (entry) {
      EXPECT_EQ(entry->key, c.key) << label;
      // Equal data pointers show that resolve returns a view into the blob, not a copy.
      EXPECT_EQ(entry->compressed.data(), table_.find(c.key)->compressed.data()) << label;
      EXPECT_EQ(serve_entry(*entry).body, kSite.at(c.key)) << label;
    } else {
      EXPECT_EQ(entry.error().status, c.status) << label;
      EXPECT_EQ(entry.error().body, c.error) << label;
    }
  }
}

TEST_F(Serve, PathJustUnderTheLimitIsLookedUp) {
  // Leading slash included, the length equals kMaxRequestPath, which is not over the limit. The
  // path is therefore looked up: a plain 404, or the root page for a navigation.
  const std::string path = "/" + std::string(kMaxRequestPath - 1, 'a');
  EXPECT_EQ(serve(table_, path, false).status, 404);
  EXPECT_EQ(serve(table_, path, true).key, "/index.html");
}

TEST(ServeWithoutRootPage, UnknownNavigationIsNotFound) {
  // The only entry, so this table has no root page for a navigation to fall back to.
  const auto blob = pack({{"/app/desktop.html", "x"}});
  const AssetTable table = AssetTable::open(blob).value();
  EXPECT_EQ(serve(table, "/app/desktop", true).status, 200);
  const ServedAsset got = serve(table, "/elsewhere", true);
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, errors::kNotFoundBody);
}

TEST(ServeDamagedTable, EntryThatDoesNotDecompressIsAServerError) {
  // 400 bytes of content, so the stored stream decodes to exactly 400 bytes.
  auto blob = pack({{"/index.html", std::string(400, 'x')}});
  // One entry: its slot directly follows the header and the single bucket.
  format::store_le(blob.data() + format::kHeaderSize + format::kBucketSize + 24, 401, 8);
  // The store above sets the slot's raw length, at byte 24 of the slot, to 401. open accepts this
  // because it stays under kMaxEntrySize. Decoding then yields 400 bytes, which decompress reports
  // as kSizeMismatch.
  const AssetTable table = AssetTable::open(blob).value();
  const ServedAsset got = serve(table, "/", true);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, std::string(errors::kServerError) + std::string(errors::kSizeMismatch));
  // A server error carries no key, like every refusal.
  EXPECT_EQ(got.key, "");
}

TEST(MimeType, ByExtension) {
  // "/dir.html/file" shows that only the part after the last '/' counts, and "/_nuxt/a.js.map"
  // shows that only the last extension does.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/LEGACY.HTM", "text/html; charset=utf-8"},
      {"/_nuxt/a.css", "text/css; charset=utf-8"},
      {"/_nuxt/a.js", "text/javascript; charset=utf-8"},
      {"/_nuxt/a.mjs", "text/javascript; charset=utf-8"},
      {"/_nuxt/a.JS", "text/javascript; charset=utf-8"},
      {"/a/_payload.json", "application/json; charset=utf-8"},
      {"/_nuxt/a.js.map", "application/json; charset=utf-8"},
      {"/site.webmanifest", "application/manifest+json; charset=utf-8"},
      {"/logo.svg", "image/svg+xml; charset=utf-8"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/sitemap.xml", "application/xml; charset=utf-8"},
      {"/_fonts/a.woff2", "font/woff2"},
      {"/_fonts/a.woff", "font/woff"},
      {"/icon.png", "image/png"},
      {"/photo.jpg", "image/jpeg"},
      {"/photo.jpeg", "image/jpeg"},
      {"/favicon.ico", "image/x-icon"},
      {"/onboarding/a.webp", "image/webp"},
      {"/decoder.wasm", "application/wasm"},
      {"/archive.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(mime_type(key), type) << key;
}

}  // namespace
}  // namespace skivra::assets
