// The local consent page that stands in for the identity provider.

#include <gtest/gtest.h>

#include "testing/test_server.hpp"

namespace skivra::server::api::auth {
namespace {

using testing::form;
using testing::Reply;
using testing::TestServer;
using testing::url_param;

// Header for posting the consent form as URL-encoded fields.
const testing::Headers kForm = {{"Content-Type", "application/x-www-form-urlencoded"}};

// Builds a standard authorization query. extra is appended raw, so it must already be encoded.
std::string request_query(std::string_view redirect, std::string_view state = "st-1",
                          std::string_view extra = "") {
  std::string query = form({{"client_id", "client-1"},
                            {"redirect_uri", redirect},
                            {"response_type", "code"},
                            {"scope", "openid email profile"},
                            {"state", state}});
  if (!extra.empty()) query += "&" + std::string(extra);
  return query;
}

class ConsentPageTest : public ::testing::Test {
 protected:
  // Posts the consent form directly with any request id, to probe how unknown, replaced and reused
  // ids are treated.
  Reply answer(const std::string& request_id, std::string_view decision, std::string_view email) {
    return server_.client().request(
        "POST", "/o/oauth2/v2/auth",
        form({{"request", request_id}, {"decision", decision}, {"email", email}}), kForm);
  }
  Reply page(const std::string& query) {
    return server_.client().get("/o/oauth2/v2/auth?" + query);
  }

  TestServer server_;
};

// The redirect keeps the existing keep=1 query and appends code and state. A state containing a
// space and & must decode back intact, and the code must be 43 characters long.
TEST_F(ConsentPageTest, ApprovalRedirectsWithCodeAndState) {
  const Reply reply = server_.approve_consent(
      request_query("http://127.0.0.1:4000/cb?keep=1", "a b&c"), "Zed@Example.com", "Zed");
  ASSERT_EQ(reply.status, 303u) << reply.body;
  const std::string location = reply.header("Location").value_or("");
  EXPECT_TRUE(location.starts_with("http://127.0.0.1:4000/cb?keep=1&code=")) << location;
  EXPECT_EQ(url_param(location, "state"), "a b&c");
  EXPECT_EQ(url_param(location, "code")->size(), 43u);
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
}

// A denial and malformed queries both redirect with an error and the original state, because the
// redirect address itself was acceptable.
TEST_F(ConsentPageTest, DenialAndBadRequestsRedirectWithAnError) {
  const Reply page_reply = page(request_query("skivra://auth-callback", "s1"));
  ASSERT_EQ(page_reply.status, 200u);
  const Reply denied = answer(testing::consent_request_id(page_reply.body), "deny", "");
  ASSERT_EQ(denied.status, 303u);
  EXPECT_EQ(denied.header("Location"), "skivra://auth-callback?error=access_denied&state=s1");

  // A token response type, a malformed S256 challenge and a challenge sent without a method each
  // yield the listed error code.
  const struct {
    std::string query;
    std::string error;
  } cases[] = {
      {form({{"client_id", "c"},
             {"redirect_uri", "http://127.0.0.1:9/"},
             {"response_type", "token"},
             {"state", "s"}}),
       "unsupported_response_type"},
      {request_query("http://127.0.0.1:9/", "s", "code_challenge=abc&code_challenge_method=S256"),
       "invalid_request"},
      {request_query("http://127.0.0.1:9/", "s",
                     "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
       "invalid_request"},  // "plain" is not accepted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = page(c.query);
    ASSERT_EQ(reply.status, 303u) << reply.body;
    EXPECT_EQ(url_param(reply.header("Location").value_or(""), "error"), c.error);
    EXPECT_EQ(url_param(reply.header("Location").value_or(""), "state"), "s");
  }
}

// When the redirect address is not allowed, or no client is named, the reply is a 400 page with no
// Location header, so the browser is sent nowhere.
TEST_F(ConsentPageTest, UnregisteredRedirectAddressesGetAnErrorPageAndNoRedirect) {
  for (const std::string redirect : {"https://evil.example/cb", "http://127.0.0.1.evil.example/",
                                     "skivra://checkout-return", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(redirect);
    const Reply reply = page(request_query(redirect));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_FALSE(reply.header("Location"));
    EXPECT_NE(reply.body.find("not registered"), std::string::npos);
  }
  const Reply no_client =
      page(form({{"redirect_uri", "http://127.0.0.1:9/"}, {"response_type", "code"}}));
  EXPECT_EQ(no_client.status, 400u);
  EXPECT_FALSE(no_client.header("Location"));
}

TEST_F(ConsentPageTest, EverythingEchoedIsEscaped) {
  // Signing in puts this account in the recent list, so its stored name is rendered on the page as
  // well.
  const std::string token = server_.sign_in("list@example.com");
  ASSERT_EQ(server_.client()
                .put("/api/auth/profile", {{"name", "<img src=x onerror=alert(1)>"}},
                     testing::bearer(token))
                .code(),
            0);
  // Markup goes into client_id, scope and state as well as the stored user name, and none of it
  // may appear unescaped.
  const Reply reply = page(form({{"client_id", "<script>alert(1)</script>"},
                                 {"redirect_uri", "http://127.0.0.1:9/"},
                                 {"response_type", "code"},
                                 {"scope", "\"><b>scope"},
                                 {"state", "\"><script>x</script>"}}));
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
  EXPECT_EQ(reply.body.find("<img"), std::string::npos);
  EXPECT_EQ(reply.body.find("\"><b>"), std::string::npos);
  EXPECT_NE(reply.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(reply.body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(reply.body.find("list@example.com"), std::string::npos);  // accounts to choose from
  // The page must also refuse to be framed by any origin.
  EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
  EXPECT_NE(reply.header("Content-Security-Policy").value_or("").find("frame-ancestors 'none'"),
            std::string::npos);
}

// Walks a request id through its life: unknown ids are refused, a redraw replaces the id, an
// approval uses it up, and an unused id expires with time.
TEST_F(ConsentPageTest, ARequestIsAnsweredOnceAndOnlyByItsOwnPage) {
  const Reply shown = page(request_query("http://127.0.0.1:9/"));
  const std::string id = testing::consent_request_id(shown.body);
  ASSERT_FALSE(id.empty());
  // A form posted without the page's request id, or with a forged one, is refused.
  EXPECT_EQ(answer("", "approve", "a@example.com").status, 400u);
  EXPECT_EQ(answer("forged", "approve", "a@example.com").status, 400u);
  // An invalid address shows the page again with a fresh request.
  const Reply again = answer(id, "approve", "not-an-email");
  ASSERT_EQ(again.status, 200u);
  EXPECT_NE(again.body.find("Enter a valid email address."), std::string::npos);
  const std::string fresh = testing::consent_request_id(again.body);
  EXPECT_NE(fresh, id);
  EXPECT_EQ(answer(id, "approve", "a@example.com").status, 400u);  // the old one is gone
  EXPECT_EQ(answer(fresh, "approve", "a@example.com").status, 303u);
  EXPECT_EQ(answer(fresh, "approve", "a@example.com").status, 400u);  // used

  const std::string stale =
      testing::consent_request_id(page(request_query("http://127.0.0.1:9/")).body);
  // 601 seconds is one past the 600-second lifetime of a shown request.
  server_.advance(601);
  EXPECT_EQ(answer(stale, "approve", "a@example.com").status, 400u);
}

// CR and LF in state are percent-encoded into Location, so they cannot start a new header line.
TEST_F(ConsentPageTest, TheRedirectCannotCarryInjectedHeaders) {
  const Reply reply = server_.approve_consent(
      request_query("http://127.0.0.1:9/cb", "x\r\nSet-Cookie: session=stolen"), "i@example.com");
  ASSERT_EQ(reply.status, 303u);
  EXPECT_FALSE(reply.header("Set-Cookie"));
  EXPECT_NE(reply.header("Location")->find("state=x%0D%0ASet-Cookie%3A%20session%3Dstolen"),
            std::string::npos);
}

// A page on another name rebound to 127.0.0.1 reaches the server from
// loopback but with its own Host: no local page answers it.
TEST_F(ConsentPageTest, LocalPagesRefuseAForeignHost) {
  // Requesting a sign-in code first gives the mailbox page content that a refused request must not
  // reveal.
  ASSERT_EQ(server_.client().post("/api/auth/get-code", {{"email", "ann@example.com"}}).code(), 0);
  const struct {
    const char* method;
    std::string target;
    std::string body;
  } pages[] = {
      {"GET", "/dev/mailbox?email=ann@example.com", ""},
      {"GET", "/dev/analytics", ""},
      {"GET", "/o/oauth2/v2/auth?" + request_query("http://127.0.0.1:9/"), ""},
      {"POST", "/o/oauth2/v2/auth", form({{"request", "x"}, {"decision", "deny"}})},
      {"GET", "/gsi/client", ""},
  };
  const std::string own_port = std::to_string(server_.port());
  for (const auto& page : pages) {
    SCOPED_TRACE(page.target);
    // Foreign names include one with a port and one that starts with localhost but belongs to
    // another domain.
    for (const char* host :
         {"attacker.example", "attacker.example:80", "localhost.attacker.example"}) {
      const Reply foreign =
          server_.client().request(page.method, page.target, page.body, {{"Host", host}});
      // The 421 refusal must carry neither a sign-in code nor the address.
      EXPECT_EQ(foreign.status, 421u) << host;
      EXPECT_EQ(foreign.body.find("\"code\":\""), std::string::npos);
      EXPECT_EQ(foreign.body.find("ann@example.com"), std::string::npos);
    }
    // Loopback names, with or without the server's own port, must not get 421.
    for (const std::string& host :
         {"localhost:" + own_port, "[::1]:" + own_port, std::string("127.0.0.1")}) {
      EXPECT_NE(
          server_.client().request(page.method, page.target, page.body, {{"Host", host}}).status,
          421u)
          << host;
    }
  }
}

}  // namespace
}  // namespace skivra::server::api::auth
