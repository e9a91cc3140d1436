/*
 * Computes SHA-256 in one EVP_Digest call. Builds the PKCE S256 challenge as the base64url of the
 * raw 32-byte digest.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/base64.hpp"

namespace skivra::base {

Sha256 sha256(std::string_view data) {
  Sha256 digest{};
  unsigned int length = 0;
  // A reported length other than 32 is also a failure, so a returned digest is always fully
  // written.
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                 EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return digest;
}

std::string digest_bytes(const Sha256& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string pkce_challenge(std::string_view verifier) {
  return base64url(digest_bytes(sha256(verifier)));
}

}  // namespace skivra::base
