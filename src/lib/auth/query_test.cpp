#include "lib/auth/query.hpp"

#include <gtest/gtest.h>

namespace skivra::auth {
namespace {

using Maybe = std::optional<std::string>;

TEST(PercentEncode, OnlyUnreservedBytesStay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"client id+x.apps", "client%20id%2Bx.apps"},
      {"openid email profile", "openid%20email%20profile"},
      {"http://127.0.0.1:4711", "http%3A%2F%2F127.0.0.1%3A4711"},
      {"%&=?#/", "%25%26%3D%3F%23%2F"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [raw, encoded] : cases) EXPECT_EQ(percent_encode(raw), encoded) << raw;
}

TEST(PercentDecode, PlusEscapesAndStrayPercents) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"4%2F0Ab-c_d", "4/0Ab-c_d"},
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%41%62", "Ab"},
      {"%4", "%4"},
      {"%", "%"},
      {"%zz1", "%zz1"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      // Bytes that are not UTF-8 come back as the characters U+0080..U+00FF.
      {"%E9t%E9", "\xC3\xA9t\xC3\xA9"},
      {"%FF", "\xC3\xBF"},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(percent_decode(raw), decoded) << raw;
}

TEST(RequestParam, FromTheRequestTarget) {
  struct Case {
    std::string line;
    std::string name;
    Maybe value;
  };
  const std::vector<Case> cases = {
      {"GET /?code=abc&state=xyz HTTP/1.1", "code", "abc"},
      {"GET /?code=abc&state=xyz HTTP/1.1", "state", "xyz"},
      {"GET /?code=first&code=second HTTP/1.1", "code", "first"},
      {"GET /?code=a+b%2Bc HTTP/1.1", "code", "a b+c"},
      {"GET /?code=%ZZ%4 HTTP/1.1", "code", "%ZZ%4"},
      {"GET /?code=a=b HTTP/1.1", "code", "a=b"},
      {"GET /?code= HTTP/1.1", "code", ""},
      {"GET /?code&state=s HTTP/1.1", "code", std::nullopt},
      {"GET /?code&code=late HTTP/1.1", "code", "late"},
      {"GET /?Code=x HTTP/1.1", "code", std::nullopt},
      {"GET /?xcode=x&codex=y HTTP/1.1", "code", std::nullopt},
      {"GET /callback HTTP/1.1", "code", std::nullopt},
      {"GET", "code", std::nullopt},
      {"", "code", std::nullopt},
      {"GET\t /?code=tab\tHTTP/1.1", "code", "tab"},
      {"GET /?a=1?code=2 HTTP/1.1", "a", "1?code=2"},
      {"GET /?state=s&&code=c HTTP/1.1", "code", "c"},
      {"/?code=first-token-only GET", "code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_param(c.line, c.name), c.value) << c.line;
}

TEST(UrlParam, QueryEndsAtTheFragment) {
  struct Case {
    std::string url;
    std::string name;
    Maybe value;
  };
  const std::vector<Case> cases = {
      {"skivra://auth-callback?state=s&code=c", "code", "c"},
      {"skivra://auth-callback?state=s&code=c#code=d", "code", "c"},
      {"skivra://auth-callback?state=s#&code=c", "code", std::nullopt},
      {"skivra://auth-callback#x?state=s", "state", std::nullopt},
      {"skivra://auth-callback", "state", std::nullopt},
      {"skivra://auth-callback?", "state", std::nullopt},
      {"skivra://auth-callback?state=a%20b+c", "state", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_param(c.url, c.name), c.value) << c.url;
}

}  // namespace
}  // namespace skivra::auth
