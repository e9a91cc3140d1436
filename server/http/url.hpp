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

}  // namespace skivra::server::http
