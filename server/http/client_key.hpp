#pragma once
// The key of a client address for limits and shares: IPv4 as it is, an
// IPv4-mapped IPv6 address as IPv4, other IPv6 addresses by their /64
// network (one host usually holds a whole /64).

#include <string>
#include <string_view>

namespace skivra::server::http {

std::string client_key(std::string_view address);

}  // namespace skivra::server::http
