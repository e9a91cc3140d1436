/*
 * Turns a request path into an answer from the asset table. resolve cuts off the query and
 * fragment, checks the length, trims one leading and one trailing slash, percent-decodes, and
 * refuses ".." segments. It then tries the key, the key plus ".html" and the key plus
 * "/index.html", and falls back to the root page only for navigations. serve_entry decompresses
 * the chosen entry and pairs it with a content type from mime_type, and serve chains the two.
 * Refusals are plain-text ServedAsset values with an errors text as body, carried on the error
 * side of std::expected.
 */
#include "lib/assets/asset_serve.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <utility>

#include "lib/assets/asset_errors.hpp"

namespace skivra::assets {
namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kRootPage = "/index.html";

// The key stays empty, so a caller can tell a refusal from a table answer.
ServedAsset refuse(int status, std::string_view body) {
  return {status, std::string(kTextPlain), std::string(body), {}};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' must be followed by two hex digits of either case: "%41" becomes "A", while "%4", a
// trailing "%" and "%G1" fail. A literal '%' therefore cannot pass unencoded.
std::expected<std::string, std::string_view> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    const int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
    const int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected(errors::kBadRequestEncoding);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::unexpected(errors::kBadRequestNul);
  return out;
}

// Compares whole segments between slashes. On the last pass slash is npos and substr takes the
// rest, so "a/../b" yields "a" and then "..", giving true, while "app..desktop" gives false.
bool has_dot_dot_segment(std::string_view path) {
  while (true) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"webmanifest", "application/manifest+json; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml; charset=utf-8"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"wasm", "application/wasm"},
  }};
  // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole key becomes the name.
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "/trailing." gives an empty extension that matches nothing; "/.hidden" gives "hidden".
  const std::string_view ext = name.substr(dot + 1);
  for (const auto& [known, type] : kTypes) {
    // Only the request side is lowered, so the table entries must stay lower case.
    if (std::ranges::equal(ext, known, {}, ascii_lower)) return type;
  }
  return "application/octet-stream";
}

ServedAsset serve_entry(const AssetEntry& entry) {
  auto body = AssetTable::decompress(entry);
  if (!body) return refuse(500, std::string(errors::kServerError) + body.error());
  return {200, std::string(mime_type(entry.key)), std::move(*body), std::string(entry.key)};
}

ServedAsset serve(const AssetTable& table, std::string_view raw_path, bool navigation) {
  auto entry = resolve(table, raw_path, navigation);
  if (!entry) return std::move(entry.error());
  return serve_entry(*entry);
}

std::expected<AssetEntry, ServedAsset> resolve(const AssetTable& table, std::string_view raw_path,
                                               bool navigation) {
  // Cut at the first '?' or '#', whichever comes first: "/a#top?x" becomes "/a".
  std::string_view path = raw_path.substr(0, raw_path.find_first_of("?#"));
  // Measured before decoding, on the still-encoded path; the query never counts.
  if (path.size() > kMaxRequestPath) return std::unexpected(refuse(414, errors::kUriTooLong));
  if (path.starts_with('/')) path.remove_prefix(1);
  // Only one slash is trimmed, so "/app/desktop//" still makes the key "/app/desktop/", which
  // matches nothing. An encoded "%2F" is never trimmed here.
  if (path.ends_with('/')) path.remove_suffix(1);

  auto decoded = percent_decode(path);
  if (!decoded) return std::unexpected(refuse(400, decoded.error()));
  if (has_dot_dot_segment(*decoded)) return std::unexpected(refuse(400, errors::kBadRequestDotDot));
  // Both "/" and "" come here empty and map to the root page.
  if (decoded->empty()) *decoded = "index.html";

  const std::string key = "/" + *decoded;
  // The exact key goes first: "/docs" tries "/docs", then "/docs.html", then "/docs/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (auto entry = table.find(candidate)) return *entry;
  }
  if (navigation) {
    // With no "/index.html" in the table, even a navigation ends in 404.
    if (auto entry = table.find(kRootPage)) return *entry;
  }
  return std::unexpected(refuse(404, errors::kNotFoundBody));
}

}  // namespace skivra::assets
