/*
 * Checks the crypto helpers by what they return: token length and uniqueness, digit coverage in
 * each position, constant-time comparison on content and length, and Argon2id hashing. The suite
 * set-up calls init once, before any test reaches libsodium.
 */
#include "crypto/secrets.hpp"

#include <gtest/gtest.h>

#include <set>

namespace skivra::server::crypto {
namespace {

class SecretsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(init()); }
};

TEST_F(SecretsTest, RandomTokensAreDistinctAndSized) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = random_token(32);
    // 32 bytes in unpadded Base64url take ceil(32 × 4 / 3) = 43 characters.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(seen.insert(token).second);
  }
}

TEST_F(SecretsTest, RandomDigitsUseEveryDigitInEveryPosition) {
  std::array<std::set<char>, 6> seen;
  // 400 codes give each position about 40 draws of each digit, so a digit that never appears
  // points to a skewed draw rather than chance.
  for (int i = 0; i < 400; ++i) {
    const std::string code = random_digits(6);
    ASSERT_EQ(code.size(), 6u);
    for (std::size_t p = 0; p < code.size(); ++p) {
      ASSERT_TRUE(code[p] >= '0' && code[p] <= '9') << code;
      seen[p].insert(code[p]);
    }
  }
  for (const auto& digits : seen) EXPECT_EQ(digits.size(), 10u);
}

TEST_F(SecretsTest, ConstantTimeEqualityComparesContentAndLength) {
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_TRUE(equal_constant_time("", ""));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_constant_time("abc", "abcd"));
  // Both strings carry an embedded NUL with an explicit length, so a comparison that stopped at a
  // zero byte would call them equal.
  EXPECT_FALSE(equal_constant_time(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST_F(SecretsTest, PasswordHashIsArgon2idAndVerifiesOnlyItsPassword) {
  // The minimum cost keeps hashing fast enough for a unit test.
  auto hash = hash_password("correct horse", PasswordCost::minimum());
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_TRUE(hash->starts_with("$argon2id$"));
  EXPECT_EQ(hash->find("correct horse"), std::string::npos);
  EXPECT_TRUE(verify_password(*hash, "correct horse"));
  EXPECT_FALSE(verify_password(*hash, "correct horsE"));
  EXPECT_FALSE(verify_password(*hash, ""));
  EXPECT_FALSE(verify_password("", "correct horse"));
  EXPECT_FALSE(verify_password("not a hash", "correct horse"));
  // Two hashes of one password differ by their salt.
  EXPECT_NE(*hash, hash_password("correct horse", PasswordCost::minimum()).value());
}

}  // namespace
}  // namespace skivra::server::crypto
