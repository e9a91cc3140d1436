/*
 * Splits an absolute http or https address into the scheme, host, port and path a client needs,
 * and builds endpoint paths under a service address. Any failure carries one of two fixed phrases
 * and says nothing about where the input went wrong.
 */
#include "http/url.hpp"

#include <charconv>

namespace skivra::server::http {
namespace {

constexpr std::string_view kNotHttp = "wants an http:// or https:// address";
constexpr std::string_view kBadAddress = "is not an address this server can call";

}  // namespace

base::Result<Url> parse_url(std::string_view text) {
  Url url;
  if (text.starts_with("https://")) {
    url.tls = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::unexpected(std::string(kNotHttp));
  }
  if (text.find_first_of("?#@ ") != std::string_view::npos) {
    return std::unexpected(std::string(kBadAddress));
  }
  const auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  std::string_view port;
  // A bracketed IPv6 host keeps its inner colons, and a port may only follow the closing bracket,
  // as in "[::1]:8080" giving host "::1" and port 8080.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string(kBadAddress));
    url.host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::unexpected(std::string(kBadAddress));
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const auto colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::unexpected(std::string(kBadAddress));
  // The scheme's default port is set first and from_chars overwrites it. The digits must all be
  // consumed and fit in 16 bits, so "99999", "80x" and "0" are refused.
  url.port = url.tls ? 443 : 80;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    if (ec != std::errc() || end != port.data() + port.size() || url.port == 0) {
      return std::unexpected(std::string(kBadAddress));
    }
  } else if (authority.ends_with(':')) {
    return std::unexpected(std::string(kBadAddress));
  }
  return url;
}

std::string api_endpoint_path(std::string path, std::string_view endpoint) {
  while (path.ends_with('/')) path.pop_back();
  if (path.ends_with(endpoint)) return path;
  if (!path.ends_with("/v1")) path += "/v1";
  return path + std::string(endpoint);
}

}  // namespace skivra::server::http
