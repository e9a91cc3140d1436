#pragma once
// An absolute http:// or https:// address split into what a client needs to
// reach it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace skivra::server::http {

struct Url {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  std::string path;  // starts with '/'; no query or fragment
};

// Refuses other schemes, user names, queries, fragments and bad ports.
base::Result<Url> parse_url(std::string_view text);

// The path of an OpenAI-style endpoint such as "/audio/transcriptions"
// under a service's address: kept when the address already names it,
// appended to a path ending in "/v1", else appended after "/v1".
std::string api_endpoint_path(std::string path, std::string_view endpoint);

}  // namespace skivra::server::http
