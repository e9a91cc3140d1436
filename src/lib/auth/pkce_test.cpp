#include "lib/auth/pkce.hpp"

#include <gtest/gtest.h>

namespace skivra::auth {
namespace {

TEST(Pkce, Rfc7636AppendixBPair) {
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                  125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                  191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = base64url({reinterpret_cast<const char*>(octets), sizeof octets});
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(s256_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64urlWithoutPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {std::string("\x00\x00\x00", 3), "AAAA"},
      {"\xff\xff\xff", "____"},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64url(bytes), encoded) << encoded;
}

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
  EXPECT_EQ(first.challenge, s256_challenge(first.verifier));
  EXPECT_TRUE(url_safe(first.verifier) && url_safe(first.challenge)) << first.verifier;
  EXPECT_NE(first.verifier, second.verifier);

  const std::string state = make_state();
  EXPECT_EQ(state.size(), 22u);
  EXPECT_TRUE(url_safe(state)) << state;
  EXPECT_NE(state, make_state());
}

}  // namespace
}  // namespace skivra::auth
