/*
 * Unit tests that pin the behaviour of the request helpers, the reply envelope and body parser,
 * the Accept-Encoding and If-None-Match readers, and the cross-origin policy. Most tests run a
 * table of inputs with expected results. Each uses SCOPED_TRACE, so a failure names the input that
 * caused it.
 */
#include "http/message.hpp"

#include <gtest/gtest.h>

#include "http/cors.hpp"
#include "http/envelope.hpp"

namespace skivra::server::http {
namespace {

TEST(Message, QueryParametersAreSplitAndDecoded) {
  // Covers a repeated key, a piece with no =, an empty key, and two bad escapes that are kept as
  // written.
  const Fields fields = parse_query("a=1&b=x%20y&c=a+b&d&=e&a=2&f=%zz&g=%4");
  const Fields expected = {{"a", "1"}, {"b", "x y"}, {"c", "a b"}, {"d", ""},
                           {"", "e"},  {"a", "2"},   {"f", "%zz"}, {"g", "%4"}};
  EXPECT_EQ(fields, expected);
  Request request;
  request.query = "a=1&a=2&email=ann%40example.com";
  EXPECT_EQ(request.query_param("a"), "1");  // the first one wins
  EXPECT_EQ(request.query_param("email"), "ann@example.com");
  EXPECT_FALSE(request.query_param("missing"));
}

TEST(Message, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // The + is encoded too, so encoded text decodes back unchanged whichever way plus_is_space is
  // set.
  EXPECT_EQ(percent_encode("a b+c/d?e=f&\r\n"), "a%20b%2Bc%2Fd%3Fe%3Df%26%0D%0A");
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(percent_decode(percent_encode("x\r\ny z"), false), "x\r\ny z");
  // Without plus_is_space, a literal + stays a +.
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
}

TEST(Message, HeadersAreFoundWithoutRegardToCase) {
  Request request;
  request.headers = {{"content-TYPE", "application/json"}, {"X-Workspace-Token", "w1"}};
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-workspace-token"), "w1");
  EXPECT_FALSE(request.header("Authorization"));
  // Characters such as ?, & and = are allowed; only CR, LF and NUL are refused.
  EXPECT_TRUE(safe_header_value("http://127.0.0.1:1/cb?code=x&state=y"));
  EXPECT_FALSE(safe_header_value("a\r\nSet-Cookie: x=1"));
  EXPECT_FALSE(safe_header_value("a\nb"));
  // The std::string constructor with a length keeps the embedded NUL, which a plain literal would
  // cut off.
  EXPECT_FALSE(safe_header_value(std::string("a\0b", 3)));
}

TEST(Envelope, RepliesCarryCodeMsgAndData) {
  const Response success = ok({{"x", 1}});
  EXPECT_EQ(success.status, 200u);
  EXPECT_EQ(Json::parse(success.body),
            Json({{"code", 0}, {"msg", "success"}, {"data", {{"x", 1}}}}));
  // A refusal is still HTTP 200. Only the envelope's code carries the service error, and data is
  // null.
  const Response refusal = refused(1001, "Invalid verification code");
  EXPECT_EQ(refusal.status, 200u);
  EXPECT_EQ(Json::parse(refusal.body)["code"], 1001);
  EXPECT_TRUE(Json::parse(refusal.body)["data"].is_null());
  // For failures, the envelope code equals the HTTP status.
  const Response missing = failure(404, "not found");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(Json::parse(missing.body)["code"], 404);
}

TEST(Envelope, BodiesMustBeOneJsonObject) {
  const struct {
    const char* text;
    const char* error;  // empty: parses
  } bodies[] = {
      {"{\"email\":\"a@b.io\"}", ""},
      {"", "the body is not valid JSON"},
      {"{", "the body is not valid JSON"},
      {"[]", "the body must be a JSON object"},
      {"\"x\"", "the body must be a JSON object"},
      {"{\"email\":\"\xff\"}", "the body is not valid JSON"},
  };
  // Each row either parses or fails with exactly its message. The 0xFF row is invalid UTF-8 and is
  // refused by the parser itself.
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.text);
    auto body = parse_object(b.text);
    // An empty error string marks a row that must parse.
    if (*b.error == '\0') {
      EXPECT_TRUE(body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, b.error);
    }
  }
  // With empty_is_object, whitespace alone yields an empty object.
  EXPECT_TRUE(parse_object("  ", true).value().empty());
  // Without the flag, the same whitespace reaches the parser and fails.
  EXPECT_EQ(parse_object("  ").error().message, "the body is not valid JSON");
  // The flag only covers empty bodies; a body that is not an object is still refused.
  EXPECT_EQ(parse_object("[]", true).error().message, "the body must be a JSON object");
}

TEST(Envelope, HiddenBytesAndRepeatedKeysAreRefused) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    const char* error;  // empty: parses
  } bodies[] = {
      {R"({"email":"a@b.io"})", ""},
      {"{\"email\":\"a@b.io\"}\0{\"email\":\"c@d.io\"}"s, "the body contains a NUL byte"},
      {"{\"email\":\"a@b.io\"}\0"s, "the body contains a NUL byte"},
      {"\0{}"s, "the body contains a NUL byte"},
      {R"({"email":"a\u0000b@c.io"})", ""},  // an escaped NUL is the sender's own text
      {R"({"email":"a@b.io","email":"c@d.io"})", "the body repeats a key"},
      {R"({"email":"a@b.io","em\u0061il":"c@d.io"})", "the body repeats a key"},
      {R"({"o":{"k":1,"k":2}})", "the body repeats a key"},
      {R"({"l":[{"k":1},{"k":2}],"k":3})", ""},  // same key in different objects
      {R"({"o":{"k":1},"p":{"k":1}})", ""},
      {R"({"Email":"a@b.io","email":"c@d.io"})", ""},
  };
  // The repeated-key rows show three rules: the check is per object, it runs after unescaping, and
  // key comparison is case-sensitive.
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.text);
    auto body = parse_object(b.text);
    if (*b.error == '\0') {
      EXPECT_TRUE(body) << body.error().message;
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, b.error);
      // Every body error maps to a 400 reply.
      EXPECT_EQ(bad_body(body.error()).status, 400u);
    }
  }
}

TEST(Envelope, DeeplyNestedDocumentsAreRefusedBeforeParsing) {
  // The pre-scan refuses this at the 65th bracket, before the parser sees it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_json(deep).error().message, "the body is nested too deeply");
  // The outer object plus 60 arrays makes 61 levels, which is within the limit of 64.
  const std::string fine = "{\"a\":" + std::string(60, '[') + std::string(60, ']') + "}";
  EXPECT_TRUE(parse_json(fine));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

TEST(Message, AcceptEncodingIsReadWithItsQualityValues) {
  // A header of std::nullopt stands for no Accept-Encoding at all.
  const struct {
    std::optional<std::string_view> header;
    bool brotli;
  } cases[] = {
      {"gzip, deflate, br, zstd", true},
      {"br", true},
      {"BR", true},
      {" gzip ,br ", true},
      {"br;q=1.0", true},
      {"br;q=0.001", true},
      {"br ; q=0.5, gzip", true},
      {"*", true},
      {"gzip, *;q=0.1", true},
      {"br;q=0", false},
      {"br;q=0.000", false},
      {"br; Q=0.0", false},
      {"br;q=0, *", false},  // the named entry wins over "*"
      {"*;q=0, br", true},
      {"*;q=0", false},
      {"gzip, deflate", false},
      {"brotli", false},
      {"xbr", false},
      {"br;q=x", false},
      {"br;q=2", false},
      {"", false},
      {std::nullopt, false},  // no header: identity only
  };
  // "br;q=0.001" passes because any non-zero fraction counts. "br;q=2" and "br;q=x" are malformed
  // and count as zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")));
    EXPECT_EQ(accepts_coding(c.header, "br"), c.brotli);
  }
}

TEST(Message, IfNoneMatchUsesWeakComparison) {
  const std::string_view etag = "\"abc-br\"";
  // The tag is compared case-sensitively, so "ABC-BR" misses.
  const struct {
    std::string_view header;
    bool hit;
  } cases[] = {
      {"\"abc-br\"", true},
      {"*", true},
      {" * ", true},
      {"W/\"abc-br\"", true},
      {"\"x\", \"abc-br\"", true},
      {"\"x\",W/\"abc-br\"", true},
      {"\"a,b\", \"abc-br\"", true},  // a comma inside a tag
      {"\"abc\"", false},             // the identity form's tag
      {"abc-br", false},              // not quoted
      {"\"abc-br", false},
      {"\"x\", abc-br", false},
      {"", false},
      {"\"ABC-BR\"", false},
  };
  // A malformed list, such as an unquoted tag after a valid one, gives false rather than a partial
  // match.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    EXPECT_EQ(none_match_hits(c.header, etag), c.hit);
  }
}

TEST(Cors, OriginsAllowedByListAndByLoopbackRule) {
  // local adds the loopback rule; remote allows only its listed origins.
  const CorsPolicy local({"app://localhost", "https://site.example"}, true);
  const CorsPolicy remote({"app://localhost"}, false);
  const struct {
    const char* origin;
    bool local;
    bool remote;
  } cases[] = {
      {"app://localhost", true, true},
      {"https://site.example", true, false},
      {"http://127.0.0.1:3000", true, false},
      {"http://localhost:5173", true, false},
      {"http://[::1]:8080", true, false},
      {"http://localhost", true, false},
      {"https://evil.example", false, false},
      {"app://localhost.evil", false, false},
      {"http://127.0.0.1.evil.example", false, false},
      {"http://127.0.0.1:80/path", false, false},
      {"http://localhost:1234567", false, false},
      {"null", false, false},
      {"", false, false},
  };
  // Both policies refuse host prefixes such as localhost.evil and 127.0.0.1.evil.example, an
  // origin with a path, and an out-of-range port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(local.allows(c.origin), c.local);
    EXPECT_EQ(remote.allows(c.origin), c.remote);
  }
}

TEST(Cors, PreflightEchoesOnlyPlainHeaderLists) {
  const CorsPolicy policy({"app://localhost"}, false);
  Request request;
  request.method = "OPTIONS";
  request.headers = {{"Origin", "app://localhost"},
                     {"Access-Control-Request-Method", "POST"},
                     {"Access-Control-Request-Headers", "authorization, x-workspace-token"}};
  // A listed origin with a clean Access-Control-Request-Headers gets 204, with the header list
  // echoed unchanged.
  auto answer = policy.preflight(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204u);
  // Captures answer by reference, so it reads whichever response answer holds when it is called.
  auto header = [&](std::string_view name) {
    for (const auto& [key, value] : answer->headers) {
      if (key == name) return value;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(header("Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(header("Access-Control-Allow-Headers"), "authorization, x-workspace-token");

  // A header list containing CR LF is not echoed; the policy answers with its fixed list instead.
  request.headers[2].second = "x-a\r\nSet-Cookie: y";
  answer = policy.preflight(request);
  EXPECT_EQ(header("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, X-Workspace-Token");

  // An origin outside the list still gets a preflight answer, but with 403 and without
  // Access-Control-Allow-Origin.
  request.headers[0].second = "https://evil.example";
  answer = policy.preflight(request);
  EXPECT_EQ(answer->status, 403u);
  EXPECT_EQ(header("Access-Control-Allow-Origin"), "<none>");

  request.headers.pop_back();
  request.headers.pop_back();  // no Access-Control-Request-Method: not a preflight
  // Without Access-Control-Request-Method the request is not a preflight, so preflight returns
  // nothing.
  EXPECT_FALSE(policy.preflight(request));
}

}  // namespace
}  // namespace skivra::server::http
