#include "site/site.hpp"

#include <memory>
#include <unordered_map>

#include "crypto/secrets.hpp"
#include "http/envelope.hpp"
#include "lib/assets/asset_serve.hpp"
#include "lib/assets/asset_table.hpp"

namespace skivra::server::site {
namespace {

constexpr std::string_view kBrotli = "br";

// The table and a strong validator per entry. The stored Brotli bytes are
// the representation sent to clients that take br; the identity form is
// their decompression, so one digest of the stored bytes names both, and the
// suffix keeps the two representations' tags apart.
struct Site {
  assets::AssetTable table;
  std::unordered_map<std::string_view, std::string> digests;  // key -> Base64url SHA-256

  explicit Site(assets::AssetTable opened) : table(std::move(opened)) {
    for (const assets::AssetEntry entry : table) {
      const std::string_view bytes(reinterpret_cast<const char*>(entry.compressed.data()),
                                   entry.compressed.size());
      digests.emplace(entry.key, crypto::base64url(crypto::digest_bytes(crypto::sha256(bytes))));
    }
  }

  std::string etag(std::string_view key, bool brotli) const {
    return "\"" + digests.at(key) + (brotli ? "-br" : "") + "\"";
  }
};

// Build output under /_nuxt/ is named by content hash and never changes.
std::string_view cache_control(std::string_view key) {
  return key.starts_with("/_nuxt/") ? "public, max-age=31536000, immutable" : "no-cache";
}

http::Response plain(const assets::ServedAsset& served) {
  http::Response response;
  response.status = static_cast<unsigned>(served.status);
  response.content_type = served.mime;
  response.body = served.body;
  return response;
}

http::Response answer(const Site& site, const http::Request& request) {
  const bool navigation =
      request.header("Accept").value_or("").find("text/html") != std::string_view::npos;
  auto entry = assets::resolve(site.table, request.target, navigation);
  if (!entry) return plain(entry.error());

  const bool brotli = http::accepts_coding(request.header("Accept-Encoding"), kBrotli);
  const std::string etag = site.etag(entry->key, brotli);
  http::Response response;
  if (http::none_match_hits(request.header("If-None-Match").value_or(""), etag)) {
    response.status = 304;
    response.content_type = std::string(assets::mime_type(entry->key));
  } else if (brotli) {
    response.content_type = std::string(assets::mime_type(entry->key));
    response.body.assign(reinterpret_cast<const char*>(entry->compressed.data()),
                         entry->compressed.size());
    response.set_header("Content-Encoding", std::string(kBrotli));
  } else {
    const assets::ServedAsset served = assets::serve_entry(*entry);
    if (served.status != 200) return plain(served);
    response = plain(served);
  }
  response.set_header("ETag", etag);
  response.set_header("Cache-Control", std::string(cache_control(entry->key)));
  return response;
}

}  // namespace

std::expected<http::Handler, std::string> make_handler(std::span<const std::byte> blob) {
  auto opened = assets::AssetTable::open(blob);
  if (!opened) return std::unexpected("the packed site is unusable: " + opened.error());
  auto site = std::make_shared<const Site>(std::move(*opened));
  return [site](const http::Request& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      http::Response response = http::failure(405, "method not allowed");
      response.set_header("Allow", "GET, HEAD");
      return response;
    }
    http::Response response = answer(*site, request);
    // Every answer here may differ by the client's Accept-Encoding.
    response.set_header("Vary", "Accept-Encoding");
    if (response.status != 200 && response.status != 304) {
      response.set_header("Cache-Control", "no-cache");
    }
    return response;
  };
}

}  // namespace skivra::server::site
