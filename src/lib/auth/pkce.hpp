// PKCE (RFC 7636, S256) and the random state of a desktop authorization.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skivra::auth {

// `count` bytes from OpenSSL's CSPRNG, Base64url encoded. Throws
// std::runtime_error when the generator refuses: a guessable secret is worse
// than a failed sign-in.
std::string random_base64url(std::size_t count);

struct Pkce {
  std::string verifier;   // 32 random bytes, 43 characters
  std::string challenge;  // 43 characters
};

Pkce make_pkce();
// 16 random bytes, 22 characters.
std::string make_state();

}  // namespace skivra::auth
