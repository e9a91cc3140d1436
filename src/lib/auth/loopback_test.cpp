#include "lib/auth/loopback.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "lib/auth/errors.hpp"
#include "lib/auth/pkce.hpp"
#include "lib/auth/test_support.hpp"

namespace skivra::auth {
namespace {

using namespace testing;
using shell::Json;
using Outcome = shell::Result<Json>;

constexpr std::string_view kEndpoint = "http://127.0.0.1:8787/o/oauth2/v2/auth";
// Default headings of the two pages, used to tell a success reply from a failure reply.
const std::string kSuccessHeading = "<h2>Sign-in complete</h2>";
const std::string kFailureHeading = "<h2>Authorization was not completed</h2>";

// One loopback sign-in on its own thread, with the browser stood in for.
struct LoopbackRun {
  PendingAuthorization pending;
  BrowserStandIn browser;
  // Counts focus calls; atomic because the flow thread increments it while the test thread reads
  // it.
  std::atomic<int> focused{0};
  // Declared after pending and browser, which the flow thread reaches through this, so it is
  // destroyed before them.
  std::optional<Running<Outcome>> run;
  std::string url;

  explicit LoopbackRun(LoopbackRequest request = {.client_id = "client"},
                       ListenerLimits limits = {}) {
    // The flow starts as soon as the object is built; request and limits are copied into the
    // lambda.
    run.emplace([this, request, limits] {
      FlowEnv env{pending, browser, std::string(kEndpoint), [this] { ++focused; }};
      return run_loopback_flow(env, request, limits);
    });
  }
  // Waits until the browser was asked to open the consent page.
  bool started() {
    // The URL carries the state and, inside redirect_uri, the port; an empty URL means the flow
    // never reached the browser.
    url = browser.wait_url();
    return !url.empty();
  }
  int port() const { return redirect_port(url); }
  std::string state() const { return param(url, "state"); }
  // When no outcome arrives, it cancels the pending slot so the flow's wait can end, and reports
  // the hang as a failure.
  Outcome outcome() {
    auto out = run->outcome();
    if (!out) {
      (void)cancel_authorization(pending);
      return std::unexpected(std::string("the flow did not end"));
    }
    return *out;
  }
  bool released() {
    // An empty slot means the flow gave its registration back.
    return *pending.with([](std::optional<Authorization>& slot) { return !slot.has_value(); });
  }
};

// Pins order and encoding: space becomes %20, plus %2B, the redirect URI's colon and slashes are
// encoded, and a nullopt scope becomes the default scope.
TEST(LoopbackUrl, BuiltInTheFixedOrder) {
  LoopbackRequest request{.client_id = "id with space+plus",
                          .scope = std::nullopt,
                          .access_type = "offline",
                          .prompt = "consent",
                          .include_granted_scopes = true};
  EXPECT_EQ(loopback_authorization_url(kEndpoint, request, "CH", "ST", "http://127.0.0.1:4711"),
            "http://127.0.0.1:8787/o/oauth2/v2/auth?client_id=id%20with%20space%2Bplus"
            "&response_type=code&scope=openid%20email%20profile&code_challenge=CH"
            "&code_challenge_method=S256&state=ST&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711"
            "&access_type=offline&prompt=consent&include_granted_scopes=true");

  // An empty scope is sent empty rather than replaced, and unset optionals add nothing.
  LoopbackRequest bare{.client_id = "c", .scope = ""};
  EXPECT_EQ(loopback_authorization_url(kEndpoint, bare, "CH", "ST", "http://127.0.0.1:1"),
            "http://127.0.0.1:8787/o/oauth2/v2/auth?client_id=c&response_type=code&scope="
            "&code_challenge=CH&code_challenge_method=S256&state=ST"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1");
}

TEST(LoopbackUrl, ArgumentsFromTheCommand) {
  // Null values count as absent, so scope and prompt stay nullopt and includeGrantedScopes is
  // false.
  const auto request = LoopbackRequest::from_args({{"clientId", "c"},
                                                   {"scope", nullptr},
                                                   {"accessType", "offline"},
                                                   {"prompt", nullptr},
                                                   {"includeGrantedScopes", nullptr},
                                                   {"copy", {{"successTitle", "Done"}}}});
  EXPECT_EQ(request.client_id, "c");
  EXPECT_EQ(request.scope, std::nullopt);
  EXPECT_EQ(request.access_type, "offline");
  EXPECT_EQ(request.prompt, std::nullopt);
  EXPECT_FALSE(request.include_granted_scopes);
  EXPECT_EQ(request.copy.success_title, "Done");
}

TEST(LoopbackFlow, SucceedsWithTheCodeVerifierAndRedirect) {
  LoopbackRun flow({.client_id = "client", .scope = "openid", .prompt = "consent"});
  ASSERT_TRUE(flow.started());
  EXPECT_TRUE(flow.url.starts_with(std::string(kEndpoint) +
                                   "?client_id=client&response_type=code&scope=openid"));
  EXPECT_TRUE(flow.url.ends_with("&prompt=consent")) << flow.url;
  // The state length that make_state produces.
  EXPECT_EQ(flow.state().size(), 22u);
  ASSERT_GT(flow.port(), 0);

  // The code arrives percent- and plus-encoded and must come back decoded, as "4/0Ab x".
  const std::string reply = browse(
      flow.port(), redirect_request("state=" + flow.state() + "&code=4%2F0Ab+x&scope=openid"));
  const Outcome outcome = flow.outcome();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->at("code"), "4/0Ab x");
  EXPECT_EQ(outcome->at("redirect_uri"), "http://127.0.0.1:" + std::to_string(flow.port()));
  const std::string verifier = outcome->at("code_verifier").get<std::string>();
  // The returned verifier must hash to the challenge sent in the consent URL.
  EXPECT_EQ(base::pkce_challenge(verifier), param(flow.url, "code_challenge"));
  // Checks the key order of the JSON result.
  EXPECT_TRUE(outcome->dump().starts_with(R"({"code":"4/0Ab x","code_verifier":")"));
  EXPECT_EQ(http_response(result_page(success_texts({}))), reply);
  EXPECT_EQ(flow.focused, 1);
  EXPECT_TRUE(flow.released());
}

// Each row runs a fresh flow. An error wins even with a matching state, plus signs are decoded, a
// missing state is a mismatch, and of repeated state parameters only the first is compared.
TEST(LoopbackFlow, DecisionOrder) {
  struct Case {
    std::string query;  // "{state}" stands for the flow's state
    std::string error;  // empty: success with code "c1"
  };
  const std::vector<Case> cases = {
      {"error=access_denied&state={state}&code=c1", "OAuth authorization failed: access_denied"},
      {"code=c1&error=access+denied", "OAuth authorization failed: access denied"},
      {"state=wrong&code=c1", "OAuth authorization state mismatch"},
      {"code=c1", "OAuth authorization state mismatch"},
      {"state={state}", "No authorization code in callback"},
      {"state={state}&state=wrong&code=c1", ""},
      {"state=wrong&state={state}&code=c1", "OAuth authorization state mismatch"},
      {"code=c1&state={state}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    LoopbackRun flow;
    ASSERT_TRUE(flow.started());
    std::string query = c.query;
    // Replaces every seven-character "{state}" with the flow's live state.
    for (auto at = query.find("{state}"); at != std::string::npos; at = query.find("{state}")) {
      query.replace(at, 7, flow.state());
    }
    const std::string reply = browse(flow.port(), redirect_request(query));
    const Outcome outcome = flow.outcome();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->at("code"), "c1");
      EXPECT_NE(reply.find(kSuccessHeading), std::string::npos) << reply;
    } else {
      EXPECT_EQ(outcome, std::unexpected(c.error));
      EXPECT_NE(reply.find(kFailureHeading), std::string::npos) << reply;
    }
    // Every case, failures included, focuses once, since focus comes before the decision.
    EXPECT_EQ(flow.focused, 1);
    EXPECT_TRUE(flow.released());
  }
}

TEST(LoopbackFlow, PageTextsFromTheCommandAreEscaped) {
  LoopbackRun flow({.client_id = "c",
                    .copy = {.success_title = "   ", .success_heading = "<b>Done</b> & \"ok\""}});
  ASSERT_TRUE(flow.started());
  const std::string reply =
      browse(flow.port(), redirect_request("state=" + flow.state() + "&code=c"));
  ASSERT_TRUE(flow.outcome());
  EXPECT_NE(reply.find("<title>Sign-in complete</title>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<h2>&lt;b&gt;Done&lt;/b&gt; &amp; &quot;ok&quot;</h2>"), std::string::npos)
      << reply;
}

TEST(LoopbackFlow, CancelEndsTheWait) {
  LoopbackRun flow;
  ASSERT_TRUE(flow.started());
  EXPECT_FALSE(flow.run->finished());
  EXPECT_EQ(cancel_authorization(flow.pending), true);
  EXPECT_EQ(flow.outcome(), std::unexpected(std::string(kCancelled)));
  // Cancellation never brings the window forward.
  EXPECT_EQ(flow.focused, 0);
  // The listener is gone with the flow.
  EXPECT_THROW(connect_to(flow.port()), std::runtime_error);
}

TEST(LoopbackFlow, ABrowserThatCannotOpenEndsTheFlowAndFreesTheSlot) {
  PendingAuthorization pending;
  BrowserStandIn browser;
  browser.failure = "no handler for http";
  // The browser fails after registration and binding; the later registration proves the slot was
  // still freed.
  const Outcome outcome =
      run_loopback_flow({pending, browser, std::string(kEndpoint), nullptr}, {.client_id = "c"});
  EXPECT_EQ(outcome, std::unexpected(std::string("Failed to open browser: no handler for http")));
  EXPECT_TRUE(register_authorization(pending, {.state = "next"}));
}

TEST(LoopbackFlow, SecondStartWhileOneWaitsIsRefused) {
  LoopbackRun flow;
  ASSERT_TRUE(flow.started());
  BrowserStandIn browser;
  // Shares the first flow's pending slot, so it is refused before any browser opens.
  const Outcome second = run_loopback_flow({flow.pending, browser, std::string(kEndpoint), nullptr},
                                           {.client_id = "c"});
  EXPECT_EQ(second, std::unexpected(std::string(kAlreadyInProgress)));
  EXPECT_EQ(browser.count(), 0u) << "the refused start opened no browser";
  (void)browse(flow.port(), redirect_request("state=" + flow.state() + "&code=first"));
  const Outcome first = flow.outcome();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("code"), "first");
}

// Idle and half-sent connections, as browsers and other local programs make
// them, must not hold the flow or its cancellation.
TEST(LoopbackGuard, IdleAndPartialConnectionsDoNotStallCancellation) {
  LoopbackRun flow;
  ASSERT_TRUE(flow.started());
  Fd silent = connect_to(flow.port());
  Fd partial = connect_to(flow.port());
  // A head with no empty line, so the flow keeps waiting on it.
  send_text(partial, "GET /?state=" + flow.state() + "&code=c HTTP/1.1\r\nHost: x");
  // Gives the flow time to accept and read both connections before the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cancel_authorization(flow.pending), true);
  EXPECT_EQ(flow.outcome(), std::unexpected(std::string(kCancelled)));
}

TEST(LoopbackGuard, TheRealRedirectIsServedWhileOthersHang) {
  LoopbackRun flow;
  ASSERT_TRUE(flow.started());
  Fd silent = connect_to(flow.port());
  Fd partial = connect_to(flow.port());
  // Part of a request line with a wrong state; it never completes, so it neither ends nor wins the
  // flow.
  send_text(partial, "GET /?state=wrong");
  const std::string reply =
      browse(flow.port(), redirect_request("state=" + flow.state() + "&code=real"));
  const Outcome outcome = flow.outcome();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->at("code"), "real");
  EXPECT_NE(reply.find(kSuccessHeading), std::string::npos);
}

TEST(LoopbackGuard, StalledOversizedOrClosedConnectionsGetTheFailurePageAndTheWaitGoesOn) {
  // Short limits so each rejection comes quickly: 300 ms for the head, 1024 bytes for its size.
  LoopbackRun flow({.client_id = "c", .copy = {.failure_heading = "Nope"}},
                   {.head_timeout = std::chrono::milliseconds(300), .head_cap = 1024});
  ASSERT_TRUE(flow.started());
  const std::string failure =
      http_response(result_page(failure_texts({.failure_heading = "Nope"})));

  Fd silent = connect_to(flow.port());
  // Sends nothing, so it is rejected when its 300 ms deadline passes.
  EXPECT_EQ(read_to_end(silent), failure) << "answered when its time ran out";

  Fd oversized = connect_to(flow.port());
  // Over 2000 bytes with no line end pass the 1024-byte cap.
  send_text(oversized, "GET /?state=" + flow.state() + "&code=c" + std::string(2000, 'x'));
  EXPECT_EQ(read_to_end(oversized), failure) << "answered when it passed the cap";

  {
    Fd closed = connect_to(flow.port());
    // One line but no empty line, then end of input: recv returns 0 and the connection is
    // rejected.
    send_text(closed, "GET /?state=" + flow.state() + "&code=c HTTP/1.1\r\n");
    ::shutdown(closed.get(), SHUT_WR);
    EXPECT_EQ(read_to_end(closed), failure) << "closed before the empty line";
  }
  // None of the three rejected connections ended the flow.
  EXPECT_FALSE(flow.run->finished());

  const std::string reply =
      browse(flow.port(), redirect_request("state=" + flow.state() + "&code=later"));
  const Outcome outcome = flow.outcome();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->at("code"), "later");
  EXPECT_EQ(flow.focused, 1) << "only the served request brings the window forward";
}

// The head ends with LF LF rather than CR LF CR LF.
TEST(LoopbackGuard, AHeadEndingInABareNewlineCounts) {
  LoopbackRun flow;
  ASSERT_TRUE(flow.started());
  const std::string reply =
      browse(flow.port(), "GET /?state=" + flow.state() + "&code=lf HTTP/1.0\nHost: x\n\n");
  const Outcome outcome = flow.outcome();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->at("code"), "lf");
}

}  // namespace
}  // namespace skivra::auth
