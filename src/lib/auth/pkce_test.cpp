/*
 * Checks the sizes, the URL-safe alphabet, that the challenge is derived from the verifier, and
 * that two calls give different values.
 */
#include "lib/auth/pkce.hpp"

#include <gtest/gtest.h>

#include "base/digest.hpp"

namespace skivra::auth {
namespace {

// Only the Base64url alphabet without padding passes, so any "=", "+" or "/" fails.
bool url_safe(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(Pkce, FreshValuesOfTheRightSize) {
  const Pkce first = make_pkce();
  const Pkce second = make_pkce();
  EXPECT_EQ(first.verifier.size(), 43u);
  EXPECT_EQ(first.challenge.size(), 43u);
  EXPECT_EQ(first.challenge, base::pkce_challenge(first.verifier));
  EXPECT_TRUE(url_safe(first.verifier) && url_safe(first.challenge)) << first.verifier;
  // Equal values from two calls would mean the random source repeats itself.
  EXPECT_NE(first.verifier, second.verifier);

  const std::string state = make_state();
  EXPECT_EQ(state.size(), 22u);
  EXPECT_TRUE(url_safe(state)) << state;
  EXPECT_NE(state, make_state());
}

}  // namespace
}  // namespace skivra::auth
