/*
 * Checks SHA-256 against the known digests of "" and "abc", compared as standard Base64. Checks
 * pkce_challenge against the verifier and challenge pair named in the test.
 */
#include "base/digest.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"

namespace skivra::base {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(base64(digest_bytes(sha256(""))), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(base64(digest_bytes(sha256("abc"))), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(PkceChallenge, Rfc7636AppendixBPair) {
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                  125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // The verifier is itself the base64url of the 32 octets, so this also checks base64url on an
  // unpadded 43-character result.
  const std::string verifier = base64url({reinterpret_cast<const char*>(octets), sizeof octets});
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace skivra::base
