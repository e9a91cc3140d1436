/*
 * Makes PKCE verifier and challenge pairs and state values from OpenSSL random bytes encoded as
 * Base64url.
 */
#include "lib/auth/pkce.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "base/base64.hpp"
#include "base/digest.hpp"

namespace skivra::auth {
namespace {

// 32 bytes are 256 bits, which take 43 unpadded Base64url characters; 16 bytes take 22.
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;

}  // namespace

std::string random_base64url(std::size_t count) {
  std::string raw(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("the secure random generator failed");
  }
  std::string encoded = base::base64url(raw);
  // The raw random bytes are wiped once encoded, so only the encoded copy leaves.
  OPENSSL_cleanse(raw.data(), raw.size());
  return encoded;
}

Pkce make_pkce() {
  Pkce pkce;
  pkce.verifier = random_base64url(kVerifierBytes);
  pkce.challenge = base::pkce_challenge(pkce.verifier);
  return pkce;
}

std::string make_state() { return random_base64url(kStateBytes); }

}  // namespace skivra::auth
