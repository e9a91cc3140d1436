/*
 * Table-driven test of local_host_header: each row pairs a Host header value with the configured
 * public URL and says whether the check must accept it. Loopback names and addresses are accepted
 * in any letter case and with any port, and so is the public URL's own host. Refused rows cover an
 * empty host, other loopback-like addresses, trailing dots, extra labels before or after an
 * allowed name, malformed or empty ports, userinfo and unbalanced IPv6 brackets.
 */
#include "api/session.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api {
namespace {

TEST(LocalHostHeader, OnlyThisMachineOrThePublicUrlIsAccepted) {
  const struct {
    const char* host;
    const char* public_url;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", "http://127.0.0.1:8787", true},
      {"127.0.0.1:8787", "http://127.0.0.1:8787", true},
      {"localhost", "http://127.0.0.1:8787", true},
      {"LocalHost:3000", "http://127.0.0.1:8787", true},
      {"[::1]", "http://127.0.0.1:8787", true},
      {"[::1]:8787", "http://127.0.0.1:8787", true},
      {"skivra.example.org", "https://skivra.example.org", true},
      {"Skivra.Example.org:443", "https://skivra.example.org/", true},
      {"attacker.example", "http://127.0.0.1:8787", false},
      {"attacker.example:8787", "http://127.0.0.1:8787", false},
      {"", "http://127.0.0.1:8787", false},
      {"127.0.0.2", "http://127.0.0.1:8787", false},
      {"localhost.", "http://127.0.0.1:8787", false},
      {"localhost.attacker.example", "http://127.0.0.1:8787", false},
      {"127.0.0.1.nip.io", "http://127.0.0.1:8787", false},
      {"localhost:", "http://127.0.0.1:8787", false},
      {"localhost:80x", "http://127.0.0.1:8787", false},
      {"localhost:8787@attacker.example", "http://127.0.0.1:8787", false},
      {"[::1", "http://127.0.0.1:8787", false},
      {"[::1]x", "http://127.0.0.1:8787", false},
      {":8787", "http://127.0.0.1:8787", false},
      {"skivra.example.org.attacker.example", "https://skivra.example.org", false},
  };
  for (const auto& c : cases) {
    // All rows run inside one test, so the trace names the host and URL of any row that fails.
    SCOPED_TRACE(std::string(c.host) + " / " + c.public_url);
    EXPECT_EQ(local_host_header(c.host, c.public_url), c.accepted);
  }
}

}  // namespace
}  // namespace skivra::server::api
