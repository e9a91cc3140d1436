/*
 * One table test of client_key: IPv4 as it is, mapped IPv4 as plain IPv4, other IPv6 cut to a /64,
 * and an empty address giving an empty key.
 */
#include "http/client_key.hpp"

#include <gtest/gtest.h>

namespace skivra::server::http {
namespace {

TEST(ClientKey, AddressesOfOneHostShareAKey) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(client_key(c.address), c.key) << c.address;
}

}  // namespace
}  // namespace skivra::server::http
