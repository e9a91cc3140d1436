// Every sign-in path of "/api/auth/..." against an in-process server.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "api/codes.hpp"
#include "crypto/secrets.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::auth {
namespace {

using testing::bearer;
using testing::Client;
using testing::Json;
using testing::Reply;
using testing::TestServer;

// Loopback redirect used for desktop consents. It doubles as the redirect_uri that
// sign-in-with-google must repeat.
constexpr std::string_view kHandOff = "http://127.0.0.1:8787/desktop-authorize";
// A verifier and the challenge that the tests pair with it. The PKCE and desktop tests expect this
// pair to match and other verifiers to fail.
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// The "data" member of a reply, where successful calls put their payload.
Json data(const Reply& reply) { return reply.json()["data"]; }

// Returns an empty string instead of failing when the reply has no token. Refusal tests use this
// to assert that no session was opened.
std::string token_of(const Reply& reply) {
  const Json json = reply.json();
  if (!json.is_object() || !json["data"].is_object() || !json["data"]["access_token"].is_string()) {
    return {};
  }
  return json["data"]["access_token"].get<std::string>();
}

// Calls the signed-in account endpoint with a bearer token. Extra headers are appended after
// Authorization, which lets the workspace test add X-Workspace-Token.
Reply me(const Client& client, const std::string& token, testing::Headers extra = {}) {
  testing::Headers headers = bearer(token);
  headers.insert(headers.end(), extra.begin(), extra.end());
  return client.request("POST", "/api/auth/me", "", headers);
}

// Each test gets a fresh in-process server. client_ is declared after server_, so it binds to a
// server that is already built.
class SignInTest : public ::testing::Test {
 protected:
  TestServer server_;
  const Client& client_ = server_.client();
};

TEST_F(SignInTest, EmailCodeCreatesTheAccountAndItsUserRecord) {
  // Spaces and capitals in the address test normalization. The code is then read back under the
  // lower-case address.
  const Reply login = client_.post(
      "/api/auth/login", {{"email", " New@Example.com "}, {"client_info", {{"browser", {}}}}});
  ASSERT_EQ(login.code(), 0) << login.body;
  EXPECT_EQ(data(login)["login_method"], "code");
  const std::string code = server_.mailed_code("new@example.com");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;

  const Reply signed_in =
      client_.post("/api/auth/sign-in-with-code", {{"email", "new@example.com"}, {"code", code}});
  ASSERT_EQ(signed_in.code(), 0) << signed_in.body;
  const std::string token = token_of(signed_in);
  // Session tokens are 43 characters long.
  EXPECT_EQ(token.size(), 43u);
  const Json user = data(signed_in)["user"];
  EXPECT_EQ(user["email"], "new@example.com");
  // The name comes from the part of the address before '@'.
  EXPECT_EQ(user["name"], "new");
  EXPECT_TRUE(user["language"].is_null());
  ASSERT_EQ(user["workspaces"].size(), 1u);
  EXPECT_EQ(user["workspaces"][0]["role"], "owner");
  EXPECT_EQ(user["workspaces"][0]["member_count"], 1);
  EXPECT_EQ(user["current_workspace"], user["workspaces"][0]);
  EXPECT_EQ(user["subscription"]["plan_name"], "free");
  EXPECT_EQ(user["subscription"]["status"], "active");
  EXPECT_EQ(user["subscription_quota"]["upload_used"], 0);
  EXPECT_TRUE(user["subscription_quota"].contains("realtime_monthly_session_limit"));
  EXPECT_GT(user["grant_balance"]["grant_seconds"].get<int>(), 0);
  EXPECT_EQ(user["models"]["default_model"], "instant");

  const Reply profile = me(client_, token);
  ASSERT_EQ(profile.code(), 0);
  EXPECT_EQ(data(profile), user);

  // Signing in again reaches the same account with a new session.
  const std::string second = server_.sign_in("new@example.com");
  EXPECT_NE(second, token);
  EXPECT_EQ(data(me(client_, second))["token"], user["token"]);
  EXPECT_EQ(me(client_, token).code(), 0);
}

TEST_F(SignInTest, TheFirstWorkspaceIsNamedInTheSignInLanguage) {
  // Each case uses its own address, so each sign-in creates a new account and a new first
  // workspace.
  const struct Case {
    const char* email;
    Json language;
    const char* workspace;
  } cases[] = {
      {"ana@example.com", nullptr, "ana's Workspace"},
      {"ben@example.com", "en", "ben's Workspace"},
      {"cem@example.com", "de", "Arbeitsbereich von cem"},
      {"dia@example.com", "fr", "Espace de travail de dia"},
      {"eli@example.com", "es", "Espacio de trabajo de eli"},
      {"fay@example.com", "it", "Area di lavoro di fay"},
      {"gus@example.com", "nl", "gus's Workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    ASSERT_EQ(client_.post("/api/auth/get-code", {{"email", c.email}}).code(), 0);
    Json body = {{"email", c.email}, {"code", server_.mailed_code(c.email)}};
    // A null language means the field is left out of the body altogether.
    if (!c.language.is_null()) body["language"] = c.language;
    const Reply signed_in = client_.post("/api/auth/sign-in-with-code", body);
    ASSERT_EQ(signed_in.code(), 0) << signed_in.body;
    EXPECT_EQ(data(signed_in)["user"]["current_workspace"]["name"], c.workspace);
  }
  // A language that is not text is a malformed body, refused before the code is spent.
  ASSERT_EQ(client_.post("/api/auth/get-code", {{"email", "hal@example.com"}}).code(), 0);
  // A numeric language is a 400 at body reading. Because this happens before use_code runs, the
  // same mailed code still works in the retry.
  const Reply bad =
      client_.post("/api/auth/sign-in-with-code", {{"email", "hal@example.com"},
                                                   {"code", server_.mailed_code("hal@example.com")},
                                                   {"language", 7}});
  EXPECT_EQ(bad.status, 400u);
  const Reply retried = client_.post(
      "/api/auth/sign-in-with-code",
      {{"email", "hal@example.com"}, {"code", server_.mailed_code("hal@example.com")}});
  EXPECT_EQ(retried.code(), 0) << retried.body;
}

// Each failure must come back as HTTP 200 carrying the service code, and without a token.
TEST_F(SignInTest, CodeFailuresHaveTheirServiceCodes) {
  // Each case prepares "case@example.com" and returns the code to submit.
  const std::string email = "case@example.com";
  const struct Case {
    const char* name;
    std::function<std::string(TestServer&)> prepare;
    int expected;
  } cases[] = {
      {"never requested", [](TestServer&) { return std::string("123456"); }, kWrongCredential},
      {"wrong digits",
       [&](TestServer& s) {
         s.client().post("/api/auth/get-code", {{"email", email}});
         const std::string right = s.mailed_code(email);
         // Picks six digits that surely differ from the mailed code.
         return std::string(right == "000000" ? "000001" : "000000");
       },
       kWrongCredential},
      {"not six digits",
       [&](TestServer& s) {
         s.client().post("/api/auth/get-code", {{"email", email}});
         // A code that is too short is treated as a wrong code, not as a malformed body.
         return std::string("12");
       },
       kWrongCredential},
      {"expired after ten minutes",
       [&](TestServer& s) {
         s.client().post("/api/auth/get-code", {{"email", email}});
         // Six hundred seconds after issue the code counts as expired.
         s.advance(600);
         return s.mailed_code(email);
       },
       kCodeExpired},
      {"used already",
       [&](TestServer& s) {
         // sign_in has already spent the mailed code, so reusing it reports kCodeExpired.
         s.sign_in(email);
         return s.mailed_code(email);
       },
       kCodeExpired},
      {"out of attempts",
       [&](TestServer& s) {
         s.client().post("/api/auth/get-code", {{"email", email}});
         const std::string right = s.mailed_code(email);
         const std::string wrong = right == "000000" ? "000001" : "000000";
         // Five wrong tries use up the code. The right digits that follow are then refused as
         // expired.
         for (int i = 0; i < 5; ++i) {
           EXPECT_EQ(s.client()
                         .post("/api/auth/sign-in-with-code", {{"email", email}, {"code", wrong}})
                         .code(),
                     kWrongCredential);
         }
         return right;
       },
       kCodeExpired},
      {"superseded by a newer code",
       [&](TestServer& s) {
         s.client().post("/api/auth/get-code", {{"email", email}});
         const std::string first = s.mailed_code(email);
         // Requests codes until the digits change, since two random codes can repeat. The first
         // code is then replaced by a later one.
         do {
           s.client().post("/api/auth/get-code", {{"email", email}});
         } while (s.mailed_code(email) == first);
         return first;
       },
       kWrongCredential},
      {"a password-reset code",
       [&](TestServer& s) {
         const std::string token = s.sign_in(email);
         s.client().request("POST", "/api/auth/get-reset-password-code", "", bearer(token));
         const std::string reset = s.mailed_code(email);
         // A pending sign-in code exists, but a reset code still does not match it.
         s.client().post("/api/auth/get-code", {{"email", email}});  // a sign-in code is pending
         return reset;
       },
       kWrongCredential},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case keeps codes, accounts and limits from one case out of the next.
    TestServer server;
    const std::string code = c.prepare(server);
    const Reply reply =
        server.client().post("/api/auth/sign-in-with-code", {{"email", email}, {"code", code}});
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.code(), c.expected) << reply.body;
    EXPECT_TRUE(token_of(reply).empty());
  }
}

TEST_F(SignInTest, CodesPerAddressAreLimitedPerHour) {
  // Ten codes per address per hour.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(client_.post("/api/auth/get-code", {{"email", "busy@example.com"}}).code(), 0);
  }
  EXPECT_EQ(client_.post("/api/auth/get-code", {{"email", "busy@example.com"}}).code(),
            kTooManyCodes);
  // For an address without a password, login sends a code, so it meets the same per-address limit.
  EXPECT_EQ(client_.post("/api/auth/login", {{"email", "busy@example.com"}}).code(), kTooManyCodes);
  // Another address from the same client is unaffected, because the client allowance is far from
  // spent.
  EXPECT_EQ(client_.post("/api/auth/get-code", {{"email", "calm@example.com"}}).code(), 0);
  server_.advance(3600);
  EXPECT_EQ(client_.post("/api/auth/get-code", {{"email", "busy@example.com"}}).code(), 0);
}

// Twelve simultaneous requests for one address must still produce exactly ten codes.
TEST_F(SignInTest, CodesPerAddressHoldUnderConcurrentRequests) {
  std::atomic<int> sent = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&] {
      if (client_.post("/api/auth/get-code", {{"email", "rush@example.com"}}).code() == 0) ++sent;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sent.load(), 10);
}

TEST_F(SignInTest, EmailRequestsPerClientAddressAreLimited) {
  // Fifty look-ups and codes an hour from one address, whichever e-mail
  // addresses they name.
  int answered = 0;
  // Every request names a new address, so only the client allowance can stop them. Both get-code
  // and login are counted once per request.
  for (int i = 0; i < 60; ++i) {
    const std::string path = i % 2 == 0 ? "/api/auth/get-code" : "/api/auth/login";
    const Reply reply =
        client_.post(path, {{"email", "visitor" + std::to_string(i) + "@example.com"}});
    if (reply.code() != 0) {
      EXPECT_EQ(reply.code(), kTooManyCodes);
      EXPECT_EQ(reply.json()["msg"], text::kTooManyCodesFromClient);
      break;
    }
    ++answered;
  }
  // The fifty-first request is refused, and an hour later requests are allowed again.
  EXPECT_EQ(answered, 50);
  server_.advance(3600);
  EXPECT_EQ(client_.post("/api/auth/get-code", {{"email", "later@example.com"}}).code(), 0);
}

// Gives `email` the password "s3cret-pass" and returns a session of it.
std::string with_password(const TestServer& server, std::string_view email) {
  const std::string token = server.sign_in(email);
  EXPECT_EQ(server.client()
                .request("POST", "/api/auth/get-reset-password-code", "", bearer(token))
                .code(),
            0);
  EXPECT_EQ(server.client()
                .put("/api/auth/password",
                     {{"code", server.mailed_code(email)}, {"new_password", "s3cret-pass"}},
                     bearer(token))
                .code(),
            0);
  return token;
}

Reply guess(const TestServer& server, std::string_view email, std::string_view password) {
  return server.client().post("/api/auth/sign-in-with-password",
                              {{"email", email}, {"password", password}});
}

// The first six wrong guesses are simply wrong. After that, each new failure starts a wait that
// doubles: 1, 2, 4 and then 8 seconds. Within a wait, even the right password is refused with
// Retry-After. Once the wait has passed, one guess is checked.
TEST_F(SignInTest, PasswordGuessesPerAccountMeetGrowingWaits) {
  with_password(server_, "target@example.com");
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(guess(server_, "target@example.com", "wrong-" + std::to_string(i)).code(),
              kWrongCredential)
        << i;
  }
  std::vector<int> waits;
  for (int round = 0; round < 4; ++round) {
    const Reply refused = guess(server_, "target@example.com", "s3cret-pass");
    ASSERT_EQ(refused.code(), kTooManyAttempts) << refused.body;
    EXPECT_EQ(refused.json()["msg"], text::kTooManyAttempts);
    waits.push_back(std::stoi(refused.header("Retry-After").value_or("0")));
    server_.advance(waits.back());
    EXPECT_EQ(guess(server_, "target@example.com", "still-wrong").code(), kWrongCredential);
  }
  // The four waits must be exactly 1, 2, 4 and 8 seconds.
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8}));
  // Other accounts are not held up, and the right password, once the wait
  // is over, signs in and clears the account's count.
  with_password(server_, "other@example.com");
  EXPECT_EQ(guess(server_, "other@example.com", "s3cret-pass").code(), 0);
  // The last wrong guess started a 16-second wait, which must pass first. After the right
  // password, a wrong guess is plainly wrong again, which shows the count was cleared.
  server_.advance(16);
  EXPECT_EQ(guess(server_, "target@example.com", "s3cret-pass").code(), 0);
  EXPECT_EQ(guess(server_, "target@example.com", "wrong").code(), kWrongCredential);
}

// Unknown addresses count as failed guesses against the client. After twenty-one failures the
// client waits one second, even when the password is right.
TEST_F(SignInTest, PasswordGuessesPerClientAddressMeetGrowingWaits) {
  with_password(server_, "mine@example.com");
  // Spread over many accounts, so no account's own limit is reached.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(guess(server_, "account" + std::to_string(i) + "@example.com", "x").code(),
              kWrongCredential)
        << i;
  }
  EXPECT_EQ(guess(server_, "account20@example.com", "x").code(), kWrongCredential);
  const Reply refused = guess(server_, "mine@example.com", "s3cret-pass");
  EXPECT_EQ(refused.code(), kTooManyAttempts);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  server_.advance(1);
  EXPECT_EQ(guess(server_, "mine@example.com", "s3cret-pass").code(), 0);
}

TEST_F(SignInTest, OverlongPasswordsAreRefusedBeforeHashing) {
  with_password(server_, "long@example.com");
  const std::string token = server_.sign_in("long@example.com");
  // One size just over the 256 limit and one far over it. Both the sign-in and the new-password
  // calls refuse them.
  for (std::size_t size : {std::size_t{257}, std::size_t{60000}}) {
    SCOPED_TRACE(size);
    const Reply reply = guess(server_, "long@example.com", std::string(size, 'x'));
    EXPECT_EQ(reply.code(), kInvalidArgument);
    EXPECT_EQ(reply.json()["msg"], text::kPasswordTooLong);
    // The code "1" is never checked, since the length refusal comes first.
    EXPECT_EQ(client_
                  .put("/api/auth/password",
                       {{"code", "1"}, {"new_password", std::string(size, 'x')}}, bearer(token))
                  .code(),
              kInvalidArgument);
  }
  // Not a failed guess: the account's count is untouched.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(guess(server_, "long@example.com", "no").code(), kWrongCredential);
  EXPECT_EQ(guess(server_, "long@example.com", "s3cret-pass").code(), 0);
}

TEST_F(SignInTest, PasswordIsSetWithAResetCodeAndThenSignsIn) {
  const std::string token = server_.sign_in("pw@example.com");
  // A second session that the password change must end.
  const std::string other_session = server_.sign_in("pw@example.com");

  ASSERT_EQ(client_.request("POST", "/api/auth/get-reset-password-code", "", bearer(token)).code(),
            0);
  const std::string code = server_.mailed_code("pw@example.com");
  // A password that is too short is refused before the code is spent.
  EXPECT_EQ(
      client_.put("/api/auth/password", {{"code", code}, {"new_password", "12345"}}, bearer(token))
          .code(),
      kInvalidArgument);
  EXPECT_EQ(client_
                .put("/api/auth/password",
                     {{"code", code}, {"new_password", std::string(300, 'x')}}, bearer(token))
                .code(),
            kInvalidArgument);
  ASSERT_EQ(client_
                .put("/api/auth/password", {{"code", code}, {"new_password", "s3cret-pass"}},
                     bearer(token))
                .code(),
            0);
  EXPECT_EQ(client_
                .put("/api/auth/password", {{"code", code}, {"new_password", "another-one"}},
                     bearer(token))
                .code(),
            kCodeExpired);

  // The new password ends every other session; this one goes on.
  EXPECT_EQ(me(client_, other_session).status, 401u);
  EXPECT_EQ(me(client_, token).code(), 0);

  EXPECT_EQ(data(client_.post("/api/auth/login", {{"email", "pw@example.com"}}))["login_method"],
            "password");
  // Upper-case letters in the address are normalized before the lookup.
  const Reply good = client_.post("/api/auth/sign-in-with-password",
                                  {{"email", "PW@example.com"}, {"password", "s3cret-pass"}});
  ASSERT_EQ(good.code(), 0) << good.body;
  EXPECT_EQ(data(good)["user"]["email"], "pw@example.com");
  EXPECT_EQ(me(client_, token_of(good)).code(), 0);

  // A wrong case, an empty password, an unknown address and an account with no password all get
  // the same message.
  const struct {
    const char* email;
    const char* password;
  } wrong[] = {{"pw@example.com", "s3cret-Pass"},
               {"pw@example.com", ""},
               {"nobody@example.com", "s3cret-pass"},
               {"codeonly@example.com", "anything"}};
  server_.sign_in("codeonly@example.com");  // an account without a password
  for (const auto& w : wrong) {
    SCOPED_TRACE(std::string(w.email) + " / " + w.password);
    const Reply reply = client_.post("/api/auth/sign-in-with-password",
                                     {{"email", w.email}, {"password", w.password}});
    EXPECT_EQ(reply.code(), kWrongCredential);
    EXPECT_EQ(reply.json()["msg"], "Invalid email or password");
  }
}

TEST_F(SignInTest, ResetCodeFailures) {
  const std::string token = server_.sign_in("reset@example.com");
  // No reset code was ever requested.
  EXPECT_EQ(client_
                .put("/api/auth/password", {{"code", "123456"}, {"new_password", "abcdef"}},
                     bearer(token))
                .code(),
            kWrongCredential);
  client_.request("POST", "/api/auth/get-reset-password-code", "", bearer(token));
  const std::string code = server_.mailed_code("reset@example.com");
  // 601 seconds is past the code's lifetime.
  server_.advance(601);
  EXPECT_EQ(
      client_.put("/api/auth/password", {{"code", code}, {"new_password", "abcdef"}}, bearer(token))
          .code(),
      kCodeExpired);
  // Both reset calls need a session.
  EXPECT_EQ(client_.request("POST", "/api/auth/get-reset-password-code").status, 401u);
  EXPECT_EQ(client_.put("/api/auth/password", {{"code", code}, {"new_password", "abcdef"}}).status,
            401u);
}

TEST_F(SignInTest, GoogleSignInInTheBrowserTakesAConsentCodeOnce) {
  const std::string origin = "http://127.0.0.1:3000";
  const std::string code = server_.consent_code(origin, "g@example.com");
  ASSERT_FALSE(code.empty());
  // The wrong redirect is refused, and the code stays usable for the right one.
  EXPECT_EQ(client_
                .post("/api/auth/sign-in-with-google",
                      {{"code", code}, {"redirect_uri", "http://127.0.0.1:3001"}})
                .code(),
            kWrongCredential);
  const Reply reply =
      client_.post("/api/auth/sign-in-with-google", {{"code", code},
                                                     {"redirect_uri", origin},
                                                     {"calendar", false},
                                                     {"client_info", Json::object()}});
  ASSERT_EQ(reply.code(), 0) << reply.body;
  EXPECT_EQ(data(reply)["user"]["email"], "g@example.com");
  EXPECT_FALSE(data(reply).contains("desktop_authorization"));
  EXPECT_EQ(me(client_, token_of(reply)).code(), 0);
  // A consent code is taken once. Its second use reports kCodeExpired.
  EXPECT_EQ(
      client_.post("/api/auth/sign-in-with-google", {{"code", code}, {"redirect_uri", origin}})
          .code(),
      kCodeExpired);
  EXPECT_EQ(
      client_.post("/api/auth/sign-in-with-google", {{"code", "made-up"}, {"redirect_uri", origin}})
          .code(),
      kWrongCredential);

  const std::string late = server_.consent_code(origin, "g@example.com");
  // 301 seconds is past a consent code's lifetime.
  server_.advance(301);
  EXPECT_EQ(
      client_.post("/api/auth/sign-in-with-google", {{"code", late}, {"redirect_uri", origin}})
          .code(),
      kCodeExpired);
}

// Each case makes its own consent code, so the cases do not interfere.
TEST_F(SignInTest, APageOriginMatchesWithOrWithoutItsSlash) {
  // The popup's redirect and the sign-in call may each carry the page origin
  // either way; any other difference is still a different address.
  const struct {
    std::string consented;
    std::string sent;
    int code;
  } cases[] = {
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000/", 0},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000", 0},
      {"http://localhost:3000", "http://localhost:3000", 0},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000//", kWrongCredential},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/cb", kWrongCredential},
      {"http://127.0.0.1:3000/cb", "http://127.0.0.1:3000/cb/", kWrongCredential},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3001/", kWrongCredential},
      {"http://127.0.0.1:3000", "http://localhost:3000/", kWrongCredential},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000/?", kWrongCredential},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consented + " then " + c.sent);
    const std::string code = server_.consent_code(c.consented, "slash@example.com");
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(
        client_.post("/api/auth/sign-in-with-google", {{"code", code}, {"redirect_uri", c.sent}})
            .code(),
        c.code);
  }
}

TEST_F(SignInTest, ALoopbackConsentWithPkceNeedsItsVerifier) {
  const std::string redirect = "http://127.0.0.1:53682";
  // A consent stored with a challenge.
  const std::string code = server_.consent_code(redirect, "cal@example.com", kChallenge);
  // With no verifier, and then with a wrong one, the sign-in is refused. The code survives both
  // attempts, so the correct verifier still succeeds.
  EXPECT_EQ(
      client_.post("/api/auth/sign-in-with-google", {{"code", code}, {"redirect_uri", redirect}})
          .code(),
      kWrongCredential);
  EXPECT_EQ(client_
                .post("/api/auth/sign-in-with-google", {{"code", code},
                                                        {"redirect_uri", redirect},
                                                        {"code_verifier", std::string(43, 'a')}})
                .code(),
            kWrongCredential);
  EXPECT_EQ(client_
                .post("/api/auth/sign-in-with-google",
                      {{"code", code}, {"redirect_uri", redirect}, {"code_verifier", kVerifier}})
                .code(),
            0);
}

TEST_F(SignInTest, DesktopHandOffExchangesOnceWithTheRightVerifier) {
  const std::string desktop_state = "Kq2p0vZ-yX_8aB3cD4eF5g";
  // Each call makes a new consent code and sends it through the desktop hand-off.
  auto hand_off = [&] {
    const std::string code = server_.consent_code(kHandOff, "desk@example.com");
    return client_.post("/api/auth/sign-in-with-google", {{"code", code},
                                                          {"redirect_uri", kHandOff},
                                                          {"platform", "desktop"},
                                                          {"desktop_state", desktop_state},
                                                          {"code_challenge", kChallenge},
                                                          {"calendar", true}});
  };
  const Reply browser = hand_off();
  ASSERT_EQ(browser.code(), 0) << browser.body;
  EXPECT_EQ(me(client_, token_of(browser)).code(), 0);  // the browser is signed in too
  const Json authorization = data(browser)["desktop_authorization"];
  EXPECT_EQ(authorization["state"], desktop_state);
  const std::string desktop_code = authorization["code"].get<std::string>();
  // The hand-off code has the same 43-character form as a session token.
  EXPECT_EQ(desktop_code.size(), 43u);

  auto exchange = [&](const std::string& code, std::string_view verifier) {
    return client_.post(
        "/api/auth/desktop/exchange",
        {{"code", code}, {"code_verifier", verifier}, {"client_info", Json::object()}});
  };
  // Refused for a wrong verifier, for a verifier in a bad format and for an unknown code. None of
  // these spends the real code.
  EXPECT_EQ(exchange(desktop_code, std::string(43, 'b')).code(), kWrongCredential);
  EXPECT_EQ(exchange(desktop_code, "short").code(), kWrongCredential);
  EXPECT_EQ(exchange("unknown-code", kVerifier).code(), kWrongCredential);
  const Reply app = exchange(desktop_code, kVerifier);
  ASSERT_EQ(app.code(), 0) << app.body;
  EXPECT_EQ(data(app)["user"]["email"], "desk@example.com");
  // The desktop app gets its own session, separate from the browser's.
  EXPECT_NE(token_of(app), token_of(browser));
  EXPECT_EQ(me(client_, token_of(app)).code(), 0);
  // A hand-off code is exchanged once.
  EXPECT_EQ(exchange(desktop_code, kVerifier).code(), kCodeExpired);

  // A second hand-off from a new consent, left past its lifetime.
  const std::string slow = data(hand_off())["desktop_authorization"]["code"].get<std::string>();
  server_.advance(301);
  EXPECT_EQ(exchange(slow, kVerifier).code(), kCodeExpired);
}

TEST_F(SignInTest, DesktopHandOffChecksItsStateBeforeSpendingTheCode) {
  const std::string code = server_.consent_code(kHandOff, "desk2@example.com");
  const Json base = {{"code", code}, {"redirect_uri", kHandOff}, {"platform", "desktop"}};
  Json no_state = base;
  no_state["code_challenge"] = kChallenge;
  // A missing desktop_state fails body reading with 400. An invalid challenge gets
  // kInvalidArgument.
  EXPECT_EQ(client_.post("/api/auth/sign-in-with-google", no_state).status, 400u);
  Json bad_challenge = base;
  bad_challenge["desktop_state"] = "s";
  bad_challenge["code_challenge"] = "not-a-challenge";
  EXPECT_EQ(client_.post("/api/auth/sign-in-with-google", bad_challenge).code(), kInvalidArgument);
  Json good = bad_challenge;
  good["code_challenge"] = kChallenge;
  // The same consent code still signs in, so neither refusal spent it.
  EXPECT_EQ(client_.post("/api/auth/sign-in-with-google", good).code(), 0);
}

TEST(SignInWithoutLocalMode, GoogleAndCodesAreUnavailable) {
  // A server outside local mode, with no mail transport.
  TestServer server(TestServer::remote());
  EXPECT_EQ(server.client()
                .post("/api/auth/sign-in-with-google",
                      {{"code", "x"}, {"redirect_uri", "http://127.0.0.1:1"}})
                .code(),
            kProviderUnavailable);
  // No mail transport: codes nobody could receive are not made.
  for (const char* path : {"/api/auth/get-code", "/api/auth/login"}) {
    const Reply reply = server.client().post(path, {{"email", "far@example.com"}});
    EXPECT_EQ(reply.code(), kMailUnavailable) << path;
    EXPECT_EQ(reply.json()["msg"], text::kMailUnavailable);
  }
  // No code was ever made, so the submitted code is simply wrong.
  EXPECT_EQ(server.client()
                .post("/api/auth/sign-in-with-code", {{"email", "far@example.com"}, {"code", "1"}})
                .code(),
            kWrongCredential);
  // The local mailbox and the consent page are not served.
  EXPECT_EQ(server.client().get("/dev/mailbox?email=far@example.com").status, 404u);
  EXPECT_EQ(server.client().get("/o/oauth2/v2/auth?client_id=x").status, 404u);
  // No e-mail code was written to the log.
  EXPECT_EQ(server.log_text().find("\"code\":\""), std::string::npos);
}

TEST(SignInWithTrial, NewWorkspacesStartOnTheTrialAndFallBackWhenItEnds) {
  TestServer::Config config;
  // New workspaces start on a fourteen-day trial.
  config.trial_days = 14;
  TestServer server(config);
  const std::string token = server.sign_in("trial@example.com");
  Json subscription = data(me(server.client(), token))["subscription"];
  EXPECT_EQ(subscription["plan_name"], "business");
  EXPECT_EQ(subscription["status"], "trialing");
  EXPECT_EQ(subscription["source"], "new_workspace_trial");
  EXPECT_EQ(subscription["trial_days"], 14);
  // The period ends 14 × 86400 seconds after sign-in.
  EXPECT_EQ(subscription["period_end"], server.now() + 14 * 86400);
  EXPECT_TRUE(subscription["default_payment_method"].is_null());

  // Once the trial has run out, the workspace falls back to the free plan.
  server.advance(14 * 86400);
  const Json user = data(me(server.client(), token));
  EXPECT_EQ(user["subscription"]["plan_name"], "free");
  EXPECT_EQ(user["subscription"]["status"], "active");
  EXPECT_TRUE(user["subscription"]["source"].is_null());
  EXPECT_EQ(user["subscription_quota"]["upload_quota"], 10);  // the free plan's allowances
}

TEST_F(SignInTest, SessionsEndByLogoutAndByAge) {
  const std::string token = server_.sign_in("s@example.com");
  const std::string other = server_.sign_in("s@example.com");
  ASSERT_EQ(client_.request("POST", "/api/auth/logout", "", bearer(token)).code(), 0);
  EXPECT_EQ(me(client_, token).status, 401u);
  EXPECT_EQ(me(client_, other).code(), 0);
  // Ninety days on, the remaining session has expired.
  server_.advance(90 * 86400);
  EXPECT_EQ(me(client_, other).status, 401u);
}

TEST_F(SignInTest, AuthorizationHeaderForms) {
  const std::string token = server_.sign_in("h@example.com");
  const struct {
    std::string value;
    unsigned status;
  } cases[] = {
      {"Bearer " + token, 200},
      {"bearer " + token, 200},
      {"BEARER  " + token + "  ", 200},
      {"Bearer", 401},
      {"Bearer ", 401},
      {token, 401},
      {"Basic " + token, 401},
      {"Bearer " + token + "x", 401},
      {"Bearer " + token.substr(1), 401},
      {"Bearer ' OR '1'='1", 401},
      {"Bearer " + std::string(5000, 'a'), 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 80));
    const Reply reply = client_.request("POST", "/api/auth/me", "", {{"Authorization", c.value}});
    EXPECT_EQ(reply.status, c.status);
    // A 401 also carries 401 as its service code.
    EXPECT_EQ(reply.code(), c.status == 401 ? 401 : 0);
  }
  EXPECT_EQ(client_.request("POST", "/api/auth/me").status, 401u);
}

TEST_F(SignInTest, WorkspaceHeaderIsCheckedAgainstMembership) {
  const std::string ann = server_.sign_in("ann@example.com");
  const std::string bob = server_.sign_in("bob@example.com");
  const std::string ann_workspace = data(me(client_, ann))["current_workspace"]["token"];
  const std::string bob_workspace = data(me(client_, bob))["current_workspace"]["token"];

  const Json own = data(me(client_, ann, {{"X-Workspace-Token", ann_workspace}}));
  EXPECT_EQ(own["current_workspace"]["token"], ann_workspace);
  // A workspace the user is not in never becomes current: the profile falls
  // back to the user's own, and workspace calls are refused.
  for (const std::string& foreign : {bob_workspace, std::string("no-such-workspace"),
                                     std::string(300, 'w'), std::string("' OR 1=1 --")}) {
    SCOPED_TRACE(foreign.substr(0, 40));
    const Reply profile = me(client_, ann, {{"X-Workspace-Token", foreign}});
    ASSERT_EQ(profile.code(), 0);
    EXPECT_EQ(data(profile)["current_workspace"]["token"], ann_workspace);
    const Json listed = data(profile)["workspaces"];
    for (const auto& workspace : listed) {
      EXPECT_NE(workspace["token"], bob_workspace);
    }
    testing::Headers headers = bearer(ann);
    headers.emplace_back("X-Workspace-Token", foreign);
    const Reply settings = client_.get("/api/template", headers);
    EXPECT_EQ(settings.status, 200u);
    // Workspace calls refuse with HTTP 200 and kWorkspaceForbidden.
    EXPECT_EQ(settings.code(), kWorkspaceForbidden);
  }
}

TEST_F(SignInTest, ProfileChanges) {
  const std::string token = server_.sign_in("p@example.com");
  const struct {
    Json body;
    unsigned status;
    int code;
  } cases[] = {
      {{{"name", "  Pat Doe "}}, 200, 0},
      {{{"language", "de"}}, 200, 0},
      {{{"name", ""}}, 200, kInvalidArgument},
      {{{"name", "   "}}, 200, kInvalidArgument},
      {{{"name", std::string(101, 'x')}}, 200, kInvalidArgument},
      {{{"language", "xx"}}, 200, kInvalidArgument},
      {Json::object(), 200, kInvalidArgument},
      {{{"name", 5}}, 400, 400},
      {{{"language", true}}, 400, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const Reply reply = client_.put("/api/auth/profile", c.body, bearer(token));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.code(), c.code);
  }
  Json user = data(me(client_, token));
  EXPECT_EQ(user["name"], "Pat Doe");
  EXPECT_EQ(user["language"], "de");
  // A null language clears it, and the name is left as it was.
  ASSERT_EQ(client_.put("/api/auth/profile", {{"language", nullptr}}, bearer(token)).code(), 0);
  user = data(me(client_, token));
  EXPECT_TRUE(user["language"].is_null());
  EXPECT_EQ(user["name"], "Pat Doe");
  EXPECT_EQ(client_.put("/api/auth/profile", {{"name", "x"}}).status, 401u);
}

TEST_F(SignInTest, GrantsByStatus) {
  const std::string token = server_.sign_in("grants@example.com");
  // A new account holds one active gift grant.
  const Json active = data(client_.get("/api/auth/grants?status=active", bearer(token)))["list"];
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["source"], "new_user_gift");
  EXPECT_TRUE(active[0]["expires_at"].is_null());
  EXPECT_EQ(active[0]["used_seconds"], 0);
  // With no status given, the active grants are listed.
  EXPECT_EQ(data(client_.get("/api/auth/grants", bearer(token)))["list"], active);
  EXPECT_TRUE(data(client_.get("/api/auth/grants?status=inactive", bearer(token)))["list"].empty());
  EXPECT_EQ(client_.get("/api/auth/grants?status=all", bearer(token)).status, 400u);
  EXPECT_EQ(client_.get("/api/auth/grants?status=active").status, 401u);
}

TEST_F(SignInTest, SecretsStayOutOfTheLog) {
  const std::string token = server_.sign_in("log@example.com");
  client_.request("POST", "/api/auth/get-reset-password-code", "", bearer(token));
  const std::string reset = server_.mailed_code("log@example.com");
  ASSERT_EQ(client_
                .put("/api/auth/password", {{"code", reset}, {"new_password", "hunter2-hunter2"}},
                     bearer(token))
                .code(),
            0);
  const std::string password_token =
      token_of(client_.post("/api/auth/sign-in-with-password",
                            {{"email", "log@example.com"}, {"password", "hunter2-hunter2"}}));
  const std::string consent = server_.consent_code(kHandOff, "log@example.com");
  const Reply hand_off =
      client_.post("/api/auth/sign-in-with-google", {{"code", consent},
                                                     {"redirect_uri", kHandOff},
                                                     {"platform", "desktop"},
                                                     {"desktop_state", "state-1"},
                                                     {"code_challenge", kChallenge}});
  const std::string desktop_code = data(hand_off)["desktop_authorization"]["code"];
  const std::string log = server_.log_text();
  // No session token, hand-off code, consent code or password appears in the log.
  for (const std::string& secret : {token, password_token, token_of(hand_off), desktop_code,
                                    consent, std::string("hunter2-hunter2")}) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The local-mode e-mail code is the one secret meant for the log.
  EXPECT_NE(log.find("\"code\":\"" + reset + "\""), std::string::npos);
}

}  // namespace
}  // namespace skivra::server::api::auth
