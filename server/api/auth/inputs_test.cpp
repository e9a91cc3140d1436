/*
 * Table-driven gtest cases for the input checks. Each case feeds one string in and compares the
 * normalized result or acceptance. The lists pin the boundary lengths, the character sets and the
 * redirect allow-list that callers depend on.
 */
#include "api/auth/inputs.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api::auth {
namespace {

TEST(Inputs, EmailAddressesAreTrimmedLowerCasedAndChecked) {
  const struct {
    const char* given;
    // A null expected value means the input must be refused; otherwise the exact normalized text
    // must come back.
    const char* normalized;  // nullptr: refused
  } cases[] = {
      {"Ann@Example.COM", "ann@example.com"},
      {"  bob@example.org \n", "bob@example.org"},
      {"o'brien+tag@mail.example.co.uk", "o'brien+tag@mail.example.co.uk"},
      {"x@y.z", "x@y.z"},
      {"", nullptr},
      {"plain", nullptr},
      {"@example.com", nullptr},
      {"a@", nullptr},
      {"a@localhost", nullptr},
      {"a@@example.com", nullptr},
      {"a@b@example.com", nullptr},
      {"a b@example.com", nullptr},
      {"a@exa mple.com", nullptr},
      {"a@example..com", nullptr},
      {"a@-example.com", nullptr},
      {"a@example.com.", nullptr},
      {".a@example.com", nullptr},
      {"a..b@example.com", nullptr},
      {"a\r\nBcc: x@example.com", nullptr},
      {"a@example.com\r\nBcc: x@evil.example", nullptr},
      {"\"quoted\"@example.com", nullptr},
      {"a;drop@example.com", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto email = normalize_email(c.given);
    if (c.normalized == nullptr) {
      EXPECT_FALSE(email);
    } else {
      EXPECT_EQ(email, c.normalized);
    }
  }
  // A local part of 65 bytes is one past the 64-byte limit.
  EXPECT_FALSE(normalize_email(std::string(65, 'a') + "@example.com"));
  // A domain of 254 bytes passes the 253-byte domain limit, and the whole address reaches 256
  // bytes against the 254-byte limit.
  EXPECT_FALSE(normalize_email("a@" + std::string(250, 'b') + ".com"));
}

TEST(Inputs, NamesAreTrimmedAndBounded) {
  EXPECT_EQ(normalize_name("  Ann Lee "), "Ann Lee");
  // Multi-byte UTF-8 is accepted unchanged; only the byte count is bounded.
  EXPECT_EQ(normalize_name("Zoë 😀"), "Zoë 😀");
  // Names are returned as given, punctuation included; only control and direction characters are
  // refused.
  EXPECT_EQ(normalize_name("Robert'); DROP TABLE users;--"), "Robert'); DROP TABLE users;--");
  EXPECT_FALSE(normalize_name(""));
  EXPECT_FALSE(normalize_name("   "));
  EXPECT_FALSE(normalize_name("a\nb"));
  EXPECT_FALSE(normalize_name(std::string(101, 'x')));
  // The limit is inclusive: exactly 100 bytes passes, and 101 fails on the line before.
  EXPECT_TRUE(normalize_name(std::string(100, 'x')));
}

TEST(Inputs, NamesRefuseHiddenAndDirectionChangingCharacters) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"Ann", true},
      {"\u05E9\u05E8\u05D4 Lee", true},  // right-to-left letters are fine
      {"Ann\u200FLee", true},            // a direction mark changes nothing around it
      {"Ann\u202Aeel", false},           // LRE
      {"Ann\u202Beel", false},           // RLE
      {"Ann\u202Ceel", false},           // PDF
      {"Ann\u202Deel", false},           // LRO
      {"Ann\u202Egpj.exe", false},       // RLO
      {"Ann\u2066eel", false},           // LRI
      {"Ann\u2067eel", false},           // RLI
      {"Ann\u2068eel", false},           // FSI
      {"Ann\u2069eel", false},           // PDI
      {"Ann\u2065eel", true},
      {"Ann\u206Aeel", true},
      {"Ann\u0085eel", false},  // C1 control
      {"Ann\x7F", false},
      {"Ann\xE2\x80", false},          // cut short
      {"Ann\xC0\xAE", false},          // overlong
      {"Ann\xE0\x80\xAE", false},      // overlong
      {"Ann\xED\xA0\x80", false},      // surrogate
      {"Ann\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"Ann\xFF", false},
  };
  // Only acceptance is compared here, since accepted names come back unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_name(c.name).has_value(), c.accepted);
  }
}

TEST(Inputs, LanguagesAreThoseOfThePreferencePage) {
  for (const char* code :
       {"en-US", "en-GB", "es", "fr", "de", "it", "nl", "ga", "sv", "fi", "da", "nb"}) {
    // This list must match kLanguages entry for entry, so a language added to one needs adding to
    // the other.
    EXPECT_TRUE(supported_language(code)) << code;
  }
  // Matching is exact and case-sensitive, with no fallback from region to base language.
  for (const char* code : {"", "en", "EN-us", "zh", "de-DE", "'; --"}) {
    EXPECT_FALSE(supported_language(code)) << code;
  }
}

TEST(Inputs, PkceAndStateSyntax) {
  // The verifier bounds are inclusive: 43 and 128 pass, while 42 and 129 fail below.
  EXPECT_TRUE(valid_code_verifier(std::string(43, 'a')));
  EXPECT_TRUE(valid_code_verifier(std::string(128, '~')));
  EXPECT_TRUE(valid_code_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
  EXPECT_FALSE(valid_code_verifier(std::string(42, 'a')));
  EXPECT_FALSE(valid_code_verifier(std::string(129, 'a')));
  // "+" is not unreserved, so one such character refuses an otherwise valid 43-character verifier.
  EXPECT_FALSE(valid_code_verifier(std::string(42, 'a') + "+"));
  EXPECT_TRUE(valid_code_challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  EXPECT_FALSE(valid_code_challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-c"));
  // Base64 padding "=" is refused even at the correct length of 43.
  EXPECT_FALSE(valid_code_challenge("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-c="));
  EXPECT_TRUE(valid_desktop_state("Kq2p0vZ-yX_8aB3cD4eF5g"));
  EXPECT_FALSE(valid_desktop_state(""));
  EXPECT_FALSE(valid_desktop_state("has space"));
  // Any byte at or below 0x20, newline and space included, refuses the state.
  EXPECT_FALSE(valid_desktop_state("line\nbreak"));
  EXPECT_FALSE(valid_desktop_state(std::string(257, 'a')));
}

TEST(Inputs, RedirectAddressesAreLimitedToLoopbackTheAppAndThisServer) {
  const std::string own = "https://skivra.example";
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:53682", true},
      {"http://127.0.0.1:53682/", true},
      {"http://127.0.0.1:8787/desktop-authorize", true},
      {"http://localhost:3000/callback?x=1", true},
      {"http://[::1]:9000/cb", true},
      {"skivra://auth-callback", true},
      {"skivra://auth-callback/", true},
      {"https://skivra.example/desktop-authorize", true},
      {"https://skivra.example", true},
      {"https://skivra.example/", true},
      {"https://skivra.example/other", false},
      {"https://skivra.example/desktop-authorize?next=x", false},
      {"https://skivra.example:8443/desktop-authorize", false},
      {"http://skivra.example/desktop-authorize", false},
      {"https://skivra.example.evil.example/desktop-authorize", false},
      {"https://evil.example/desktop-authorize", false},
      {"https://127.0.0.1:8787/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://user@127.0.0.1:80/", false},
      {"http://127.0.0.1:80/#frag", false},
      {"skivra://auth-callback.evil", false},
      {"skivra://checkout-return", false},
      {"javascript:alert(1)", false},
      {"//127.0.0.1:80/", false},
      {"/desktop-authorize", false},
      {"http://127.0.0.1:80/\r\nSet-Cookie: x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(redirect_allowed(c.uri, own), c.allowed);
  }
  // An empty public address cannot be parsed, so the server's own origin is no longer allowed.
  EXPECT_FALSE(redirect_allowed("https://skivra.example/", ""));
}

TEST(Inputs, QueryParametersAreAppendedEncoded) {
  // Spaces become %20, not "+", and "&" in a value is encoded, so it cannot start a new parameter.
  EXPECT_EQ(with_query("http://127.0.0.1:1/cb", {{"code", "a b"}, {"state", "x&y"}}),
            "http://127.0.0.1:1/cb?code=a%20b&state=x%26y");
  EXPECT_EQ(with_query("http://127.0.0.1:1/cb?k=v", {{"error", "access_denied"}}),
            "http://127.0.0.1:1/cb?k=v&error=access_denied");
  // CR and LF are encoded, so a state value cannot add a line to the address it is sent in.
  EXPECT_EQ(with_query("skivra://auth-callback", {{"state", "s\r\nX: y"}}),
            "skivra://auth-callback?state=s%0D%0AX%3A%20y");
}

}  // namespace
}  // namespace skivra::server::api::auth
