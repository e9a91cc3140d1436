/*
 * Pins down the Base64 module with table-driven cases. It covers decoding of canonical text, the
 * exact error text for each rejected input, encoding with and without padding, and a round trip of
 * all 256 byte values through both alphabets. Errors are compared as whole messages, so any change
 * of wording in base64.cpp must be matched here.
 */
#include "base/base64.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace skivra::base {
namespace {

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // Covers each padding count (two, one, none), the symbols '+' and '/', zero and 0xff bytes, and
  // multibyte UTF-8 text.
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", "\xfb\xff\xbf"},
      {"4pyTIMOgIGxhIG1vZGU=", "\xe2\x9c\x93 \xc3\xa0 la mode"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64, RefusesAnythingLooser) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // "Zm9v YmFy" has length 9 and fails the length check before the space is looked at. "Zm9v\nYmF"
  // has length 8 and reaches the symbol check. In "Z=g=" the one trailing '=' is padding, so the
  // '=' at offset 1 is misplaced.
  const Case cases[] = {
      // Padding is required and must be canonical.
      {"Zg", "invalid length 2: not a multiple of 4 (padding is required)"},
      {"Zm9vYg", "invalid length 6: not a multiple of 4 (padding is required)"},
      {"Zg=", "invalid length 3: not a multiple of 4 (padding is required)"},
      {"Z===", "invalid padding at offset 1"},
      {"====", "invalid padding at offset 0"},
      {"Zg==Zg==", "invalid padding at offset 2"},
      {"Z=g=", "invalid padding at offset 1"},
      // Bits past the data in the last symbol.
      {"Zh==", "invalid last symbol 'h' at offset 1: its unused bits are not zero"},
      {"Zm9=", "invalid last symbol '9' at offset 2: its unused bits are not zero"},
      // White space and characters of other alphabets.
      {"Zm9v YmFy", "invalid length 9: not a multiple of 4 (padding is required)"},
      {"Zm9v\nYmF", "invalid character byte 0x0a at offset 4"},
      {" Zm9", "invalid character byte 0x20 at offset 0"},
      {"Zm9-", "invalid character '-' at offset 3"},
      {"Zm9_", "invalid character '_' at offset 3"},
      {"Zm9\xc3\xa9"
       "A==",
       "invalid character byte 0xc3 at offset 3"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  // Encoded with a known-good encoder (coreutils base64).
  std::string bytes;
  // 256 bytes is 85 groups of three plus one, so every symbol appears and the standard text ends
  // in "==".
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const std::string_view encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
      "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
      "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
      "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  EXPECT_EQ(base64(bytes), encoded);
  const auto decoded = decode_base64(encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, bytes);

  const auto url = base64url(bytes);
  // The url form must hold none of the characters that only the standard form uses, and no
  // padding.
  EXPECT_EQ(url.find_first_of("+/="), std::string::npos) << url;
  const auto url_decoded = decode_base64url(url);
  ASSERT_TRUE(url_decoded) << url_decoded.error();
  EXPECT_EQ(*url_decoded, bytes);
}

TEST(Base64, EncodesWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\x00\xff\x00", 3), "AP8A"},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64(bytes), encoded) << encoded;
}

TEST(Base64url, EncodesWithoutPaddingAndDecodesBack) {
  // Lengths 0 to 6 cover all three remainders once padding is gone. "\xfb\xff" checks that '-' and
  // '_' stand in for '+' and '/'.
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
  for (const auto& [bytes, encoded] : cases) {
    EXPECT_EQ(base64url(bytes), encoded) << encoded;
    const auto decoded = decode_base64url(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << encoded;
  }
}

TEST(Base64url, RefusesPaddingOtherAlphabetsAndStrayBits) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Padding is refused as an ordinary bad character. "Zm9vY" is the one-symbol remainder, and "Zh"
  // and "Zm9" are the stray-bit cases without padding.
  const Case cases[] = {
      {"Zg==", "invalid character '=' at offset 2"},
      {"Z+8", "invalid character '+' at offset 1"},
      {"Zm9/", "invalid character '/' at offset 3"},
      {"Zm9vY", "invalid length 5: one symbol left over"},
      {"Zh", "invalid last symbol 'h' at offset 1: its unused bits are not zero"},
      {"Zm9", "invalid last symbol '9' at offset 2: its unused bits are not zero"},
      {"Zm 9", "invalid character byte 0x20 at offset 2"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64url(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace skivra::base
