#include "lib/auth/web_authorize.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "lib/auth/errors.hpp"
#include "lib/auth/loopback.hpp"
#include "lib/auth/pkce.hpp"
#include "lib/auth/test_support.hpp"

namespace skivra::auth {
namespace {

using namespace testing;
using shell::Json;
using Outcome = shell::Result<Json>;

// Only embedded in opened addresses; tests compare against it as text.
constexpr std::string_view kEndpoint = "https://accounts.example.com/o/oauth2/v2/auth";

// What the state parameter of an opened address carries.
Json state_record(const std::string& url) {
  // An invalid Base64url state yields null. Parsing is asked not to throw (last argument false),
  // so malformed text yields a non-object that started() rejects.
  const auto decoded = base::decode_base64url(param(url, "state"));
  if (!decoded) return nullptr;
  return Json::parse(*decoded, nullptr, false);
}

// Shared slot and browser for flows of both kinds.
struct Desk {
  PendingAuthorization pending;
  BrowserStandIn browser;
  // Atomic because focus can be called from a flow's own thread as well as the test thread.
  std::atomic<int> focused{0};

  FlowEnv env() {
    // Each FlowEnv refers to the same pending slot and browser, and its focus callback counts into
    // focused.
    return {pending, browser, std::string(kEndpoint), [this] { ++focused; }};
  }
  std::function<void()> focus() {
    return [this] { ++focused; };
  }
  bool released() {
    // True when no Authorization is registered; dereferencing assumes the pending lock was never
    // poisoned.
    return *pending.with([](std::optional<Authorization>& slot) { return !slot.has_value(); });
  }
};

struct WebRun {
  Desk& desk;
  Running<Outcome> run;
  std::string url;
  std::string desktop_state;

  explicit WebRun(Desk& d,
                  WebRequest request = {.client_id = "web-client",
                                        .redirect_uri = "https://skivra.test/desktop-authorize"})
      : desk(d), run([&d, request] { return run_web_flow(d.env(), request); }) {}

  // True once the browser opened an address whose state decodes to a record with a non-empty
  // desktop_state; seen skips addresses already opened.
  bool started(std::size_t seen = 0) {
    url = desk.browser.wait_url(seen);
    const Json record = state_record(url);
    if (!record.is_object()) return false;
    desktop_state = record.value("desktop_state", "");
    return !desktop_state.empty();
  }
  void callback(const std::string& url_text) {
    handle_auth_callback(desk.pending, url_text, desk.focus());
  }
  Outcome outcome() {
    auto out = run.outcome();
    if (!out) {
      (void)cancel_authorization(desk.pending);
      return std::unexpected(std::string("the flow did not end"));
    }
    return *out;
  }
};

TEST(WebAuthorizeUrl, StateRecordAndAddress) {
  // A 22-character state and a 43-character challenge make a 105-byte record, which unpadded
  // Base64url turns into 105 / 3 × 4 = 140 characters.
  const std::string state = "AAAAAAAAAAAAAAAAAAAAAA";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const auto param_text = desktop_state_param(state, challenge);
  ASSERT_TRUE(param_text);
  EXPECT_EQ(param_text->size(), 140u);
  EXPECT_EQ(
      base::decode_base64url(*param_text),
      R"({"desktop_state":"AAAAAAAAAAAAAAAAAAAAAA","code_challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"})");

  // "+" and the space are encoded as %2B and %20, the redirect's own query is fully encoded, and
  // "st_-" stays as it is because "_" and "-" are unreserved.
  const WebRequest request{.client_id = "id+1 x",
                           .redirect_uri = "https://skivra.test/desktop-authorize?x=1"};
  EXPECT_EQ(web_authorization_url(kEndpoint, request, "st_-"),
            "https://accounts.example.com/o/oauth2/v2/auth?client_id=id%2B1%20x"
            "&response_type=code&scope=openid%20email%20profile&state=st_-"
            "&redirect_uri=https%3A%2F%2Fskivra.test%2Fdesktop-authorize%3Fx%3D1"
            "&access_type=offline&prompt=consent&include_granted_scopes=true");
  WebRequest scoped = request;
  // An explicit scope replaces the default entirely and is percent-encoded like the rest.
  scoped.scope = "openid https://www.googleapis.com/auth/calendar.readonly";
  EXPECT_NE(
      web_authorization_url(kEndpoint, scoped, "s")
          .find("&scope=openid%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly&"),
      std::string::npos);
}

TEST(WebAuthorize, TheCallbackCompletesWithCodeAndVerifier) {
  Desk desk;
  WebRun flow(desk);
  ASSERT_TRUE(flow.started());
  EXPECT_EQ(flow.desktop_state.size(), 22u);
  const Json record = state_record(flow.url);
  EXPECT_EQ(param(flow.url, "state").size(), 140u);
  // The code challenge reaches the web page only inside the state record, not as a separate
  // parameter.
  EXPECT_EQ(url_param(flow.url, "code_challenge"), std::nullopt) << "PKCE travels in the state";

  // "one%2Dtime" must arrive as "one-time", so the code parameter is percent-decoded on the way.
  flow.callback("skivra://auth-callback?state=" + flow.desktop_state + "&code=one%2Dtime");
  const Outcome outcome = flow.outcome();
  ASSERT_TRUE(outcome) << outcome.error();
  // The dump prefix pins both the decoded code and the key order, with code before code_verifier.
  EXPECT_EQ(outcome->dump().substr(0, 26), R"({"code":"one-time","code_v)");
  // Hashing the returned verifier must give the challenge in the opened state record, which ties
  // the outcome to this flow's PKCE pair.
  EXPECT_EQ(base::pkce_challenge(outcome->at("code_verifier").get<std::string>()),
            record.at("code_challenge"));
  EXPECT_EQ(outcome->at("redirect_uri"), "skivra://auth-callback");
  EXPECT_EQ(desk.focused, 1);
  EXPECT_TRUE(desk.released());
}

TEST(WebAuthorize, WhichCallbacksComplete) {
  struct Case {
    std::string url;                 // "{s}" stands for the pending desktop state
    std::optional<Outcome> outcome;  // nullopt: ignored, the flow keeps waiting
  };
  // Expected results carry an empty verifier, because the loop blanks the random verifier of each
  // actual outcome before comparing.
  const auto code = [](const char* c) -> std::optional<Outcome> {
    return Outcome(authorization_result(c, "", std::string(kAuthCallbackUri)));
  };
  const auto failed = [](std::string text) -> std::optional<Outcome> {
    return Outcome(std::unexpected(std::move(text)));
  };
  // The first four links complete the flow: they vary only by a trailing slash, parameter order
  // and a fragment, which is ignored even when it repeats code. The error cases show that error
  // beats code. The last seven are ignored: wrong base or case, no state, an unknown state, a
  // state only in the fragment, or another link kind.
  const std::vector<Case> cases = {
      {"skivra://auth-callback?state={s}&code=c1", code("c1")},
      {"skivra://auth-callback/?state={s}&code=c1", code("c1")},
      {"skivra://auth-callback?code=c1&state={s}#frag", code("c1")},
      {"skivra://auth-callback?state={s}&code=c1#code=c2", code("c1")},
      {"skivra://auth-callback?state={s}&error=missing_google_code",
       failed("Desktop authorization failed: missing_google_code")},
      {"skivra://auth-callback?state={s}&code=c1&error=denied",
       failed("Desktop authorization failed: denied")},
      {"skivra://auth-callback?state={s}",
       failed("Desktop authorization failed: No desktop authorization code in callback")},
      {"skivra://auth-callback?state={s}&code",
       failed("Desktop authorization failed: No desktop authorization code in callback")},
      {"skivra://auth-callback//?state={s}&code=c1", std::nullopt},
      {"skivra://auth-callbacks?state={s}&code=c1", std::nullopt},
      {"skivra://Auth-Callback?state={s}&code=c1", std::nullopt},
      {"skivra://auth-callback?code=c1", std::nullopt},
      {"skivra://auth-callback?state=unknown&code=c1", std::nullopt},
      {"skivra://auth-callback#state={s}&code=c1", std::nullopt},
      {"skivra://checkout-return?state={s}&code=c1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Desk desk;
    WebRun flow(desk);
    ASSERT_TRUE(flow.started());
    std::string url = c.url;
    // Each case has at most one "{s}", so one replacement is enough.
    if (const auto at = url.find("{s}"); at != std::string::npos)
      url.replace(at, 3, flow.desktop_state);
    flow.callback(url);
    // An ignored link must not focus the window, and the entry must still be waiting, so the
    // cancel succeeds and the flow ends with kCancelled.
    if (!c.outcome) {
      EXPECT_EQ(desk.focused, 0);
      EXPECT_EQ(cancel_authorization(desk.pending), true) << "still waiting";
      EXPECT_EQ(flow.outcome(), std::unexpected(std::string(kCancelled)));
      continue;
    }
    EXPECT_EQ(desk.focused, 1);
    Outcome outcome = flow.outcome();
    if (outcome) outcome->at("code_verifier") = "";
    EXPECT_EQ(outcome, *c.outcome);
    EXPECT_TRUE(desk.released());
  }
}

// The first delivery takes the callback, so the second finds nothing: the code stays "first" and
// focus happens once.
TEST(WebAuthorize, ASecondDeliveryIsIgnored) {
  Desk desk;
  WebRun flow(desk);
  ASSERT_TRUE(flow.started());
  const std::string base = "skivra://auth-callback?state=" + flow.desktop_state;
  flow.callback(base + "&code=first");
  flow.callback(base + "&code=second");
  const Outcome outcome = flow.outcome();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->at("code"), "first");
  EXPECT_EQ(desk.focused, 1);
}

// With no flow waiting, a well-formed link changes nothing and focuses nothing.
TEST(WebAuthorize, CallbacksWithNothingPendingAreDropped) {
  Desk desk;
  handle_auth_callback(desk.pending, "skivra://auth-callback?state=s&code=c", desk.focus());
  EXPECT_EQ(desk.focused, 0);
  EXPECT_TRUE(desk.released());
}

TEST(WebAuthorize, CancelWakesTheWaitingFlow) {
  Desk desk;
  WebRun flow(desk);
  ASSERT_TRUE(flow.started());
  // The flow is still blocked in its polling loop before the cancel.
  EXPECT_FALSE(flow.run.finished());
  EXPECT_EQ(cancel_authorization(desk.pending), true);
  EXPECT_EQ(flow.outcome(), std::unexpected(std::string(kCancelled)));
  // The cancelled flow freed the slot, so a second cancel finds nothing.
  EXPECT_EQ(cancel_authorization(desk.pending), false);
}

TEST(WebAuthorize, ABrowserThatCannotOpenEndsTheFlowAndFreesTheSlot) {
  Desk desk;
  desk.browser.failure = "no handler";
  WebRun flow(desk);
  // The browser's text "no handler" is prefixed with kOpenBrowserFailed.
  EXPECT_EQ(flow.outcome(), std::unexpected(std::string("Failed to open browser: no handler")));
  EXPECT_TRUE(desk.released());
}

// Whichever flow registers first makes the other fail with kAlreadyInProgress. A deep link naming
// the loopback state neither focuses nor completes the loopback flow, which still finishes through
// its HTTP redirect.
TEST(SingleFlight, EitherFlowRefusesWhileTheOtherWaits) {
  {
    Desk desk;
    Running<Outcome> loopback(
        [&desk] { return run_loopback_flow(desk.env(), {.client_id = "c"}); });
    const std::string url = desk.browser.wait_url();
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(run_web_flow(desk.env(), {.client_id = "c", .redirect_uri = "https://x"}),
              std::unexpected(std::string(kAlreadyInProgress)));
    // A callback naming the loopback flow's state changes nothing there.
    handle_auth_callback(desk.pending,
                         "skivra://auth-callback?state=" + param(url, "state") + "&code=c",
                         desk.focus());
    EXPECT_EQ(desk.focused, 0);
    (void)browse(redirect_port(url),
                 redirect_request("state=" + param(url, "state") + "&code=loop"));
    const auto outcome = loopback.outcome();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->at("code"), "loop");
  }
  {
    Desk desk;
    WebRun web(desk);
    ASSERT_TRUE(web.started());
    EXPECT_EQ(run_loopback_flow(desk.env(), {.client_id = "c"}),
              std::unexpected(std::string(kAlreadyInProgress)));
    // The refused loopback flow never opened a browser, so only the web flow's address was opened.
    EXPECT_EQ(desk.browser.count(), 1u);
    web.callback("skivra://auth-callback?state=" + web.desktop_state + "&code=web");
    const Outcome outcome = web.outcome();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->at("code"), "web");
  }
}

}  // namespace
}  // namespace skivra::auth
