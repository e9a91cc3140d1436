#include "lib/auth/sign_in.hpp"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "lib/auth/errors.hpp"
#include "lib/auth/test_support.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::auth {
namespace {

using namespace testing;
using shell::Json;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWindow;
using Outcome = shell::Result<Json>;

// Base of every authorization address opened here; the loopback test checks that the opened
// address begins with it followed by ?client_id=c&.
constexpr std::string_view kEndpoint = "http://127.0.0.1:8787/o/oauth2/v2/auth";

// A command call whose reply may come from a worker.
struct Call {
  // The reply callback copies this pointer, so the promise stays alive even if the Call is
  // destroyed before a worker replies.
  std::shared_ptr<std::promise<Outcome>> promise = std::make_shared<std::promise<Outcome>>();
  // A promise hands out its future only once, so it is taken here at construction.
  std::future<Outcome> future = promise->get_future();

  shell::Reply reply() {
    // A second reply would make set_value throw std::future_error, so each Call expects exactly
    // one reply.
    return [promise = promise](Outcome outcome) { promise->set_value(std::move(outcome)); };
  }
  Outcome outcome() {
    // Waits at most kHangLimit (5 seconds), so a flow that never answers fails as "no reply"
    // instead of blocking the suite.
    if (future.wait_for(kHangLimit) != std::future_status::ready) {
      return std::unexpected(std::string("no reply"));
    }
    // get() may be called only once, so outcome() is meant to be called once per Call.
    return future.get();
  }
};

// Sends the command as if from window "main" and expects the router to accept it; args defaults to
// JSON null for commands that take none.
Outcome invoke(bridge::CommandRouter& router, const std::string& command, Json args = nullptr) {
  Call call;
  EXPECT_TRUE(router.handle({command, std::move(args), "main"}, call.reply()));
  return call.outcome();
}

// Runs body from the backend's startup callback with the "main" window, which starts hidden
// (visible = false) so tests can see the focus step show it.
void with_main_window(const std::function<void(HeadlessBackend&, HeadlessWindow&)>& body) {
  HeadlessBackend backend([&](HeadlessBackend& b) {
    body(b, *b.window("main"));
    // Exits with 0 once the body is done, so that backend.run ends and the test returns.
    b.app().exit(0);
  });
  shell::AppSpec spec;
  spec.main_window = {
      .label = "main", .title = "", .route = "", .width = 800, .height = 600, .visible = false};
  (void)backend.run(std::move(spec));
}

// Cancel first answers false with nothing waiting, then true once a desktop_web_authorize flow is
// waiting, and that flow replies kCancelled.
TEST(SignInCommands, CancelAnswersWhetherSomethingWasWaiting) {
  BrowserStandIn browser;
  SignIn sign_in(browser, std::string(kEndpoint), nullptr);
  bridge::CommandRouter router;
  sign_in.register_commands(router);
  EXPECT_EQ(invoke(router, "cancel_google_oauth_desktop"), Json(false));

  Call call;
  router.handle(
      {"desktop_web_authorize", {{"clientId", "c"}, {"redirectUri", "https://x"}}, "main"},
      call.reply());
  // run_web_flow registers its entry before opening the browser, so an opened address proves there
  // is something for cancel to find.
  ASSERT_FALSE(browser.wait_url().empty());
  EXPECT_EQ(invoke(router, "cancel_google_oauth_desktop"), Json(true));
  EXPECT_EQ(call.outcome(), std::unexpected(std::string(kCancelled)));

  // An exception thrown inside with() propagates to the caller and leaves the pending lock in a
  // state that later commands report as kLockPoisoned.
  EXPECT_THROW((void)sign_in.pending().with([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(invoke(router, "cancel_google_oauth_desktop"),
            std::unexpected(std::string(kLockPoisoned)));
}

// The browser throws. Each command turns the exception text into its own prefixed failure, and the
// final cancel answering false shows the pending entry was freed.
TEST(SignInCommands, AFaultInsideAFlowIsTheTaskFailureText) {
  BrowserStandIn browser;
  browser.throw_text = "browser lookup crashed";
  SignIn sign_in(browser, std::string(kEndpoint), nullptr);
  bridge::CommandRouter router;
  sign_in.register_commands(router);
  EXPECT_EQ(
      invoke(router, "google_oauth_desktop", {{"clientId", "c"}}),
      std::unexpected(std::string("Google authorization task failed: browser lookup crashed")));
  EXPECT_EQ(
      invoke(router, "desktop_web_authorize", {{"clientId", "c"}, {"redirectUri", "r"}}),
      std::unexpected(std::string("Desktop authorization task failed: browser lookup crashed")));
  // Both released their entries on the way out.
  EXPECT_EQ(invoke(router, "cancel_google_oauth_desktop"), Json(false));
}

// After attach(), the loopback redirect completes the flow at once, but the window focus is queued
// for the main thread and happens only in run_pending().
TEST(SignInCommands, TheLoopbackRedirectBringsTheWindowForwardOnTheMainThread) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    BrowserStandIn browser;
    std::vector<std::string> log;
    SignIn sign_in(browser, std::string(kEndpoint),
                   [&](std::string_view l) { log.emplace_back(l); });
    sign_in.attach(b.app());
    bridge::CommandRouter router;
    sign_in.register_commands(router);

    Call call;
    router.handle({"google_oauth_desktop", {{"clientId", "c"}}, "main"}, call.reply());
    const std::string url = browser.wait_url();
    ASSERT_FALSE(url.empty());
    EXPECT_TRUE(url.starts_with(std::string(kEndpoint) + "?client_id=c&"));
    (void)browse(redirect_port(url), redirect_request("state=" + param(url, "state") + "&code=ok"));
    const Outcome outcome = call.outcome();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(w.focused()) << "window calls wait for the main thread";
    b.run_pending();
    EXPECT_TRUE(w.focused());
    EXPECT_TRUE(*w.is_visible());
    // Focusing succeeded, so nothing was logged.
    EXPECT_TRUE(log.empty());
  });
}

// Without attach(), the app is passed straight to handle_auth_callback. The link must carry the
// inner desktop_state, which is decoded from the Base64url JSON in the state parameter.
TEST(SignInCommands, TheDeepLinkRouteCompletesTheHandOff) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    BrowserStandIn browser;
    std::vector<std::string> log;
    SignIn sign_in(browser, std::string(kEndpoint),
                   [&](std::string_view l) { log.emplace_back(l); });
    bridge::CommandRouter router;
    sign_in.register_commands(router);

    Call call;
    router.handle(
        {"desktop_web_authorize", {{"clientId", "c"}, {"redirectUri", "https://x"}}, "main"},
        call.reply());
    const std::string url = browser.wait_url();
    const auto record = base::decode_base64url(param(url, "state"));
    ASSERT_TRUE(record);
    const std::string state = Json::parse(*record).at("desktop_state");
    // Makes focusing fail, so the test can check that the window is still shown and the failure is
    // logged rather than returned.
    w.fail("set_focus", "focus refused");
    sign_in.handle_auth_callback(b.app(), "skivra://auth-callback?state=" + state + "&code=dl");
    const Outcome outcome = call.outcome();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->at("code"), "dl");
    EXPECT_TRUE(*w.is_visible()) << "shown before the focus step failed";
    EXPECT_EQ(log, std::vector<std::string>{
                       "Failed to focus main window after OAuth callback: Failed to focus main "
                       "window: focus refused"});
  });
}

// With the main window closed, focus_after_callback logs "Main window not found" and neither
// throws nor replies.
TEST(SignInCommands, AMissingMainWindowIsOnlyLogged) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow&) {
    b.request_close("main");
    std::vector<std::string> log;
    focus_after_callback(b.app(), [&](std::string_view l) { log.emplace_back(l); });
    EXPECT_EQ(log, std::vector<std::string>{
                       "Failed to focus main window after OAuth callback: Main window not found"});
  });
}

// SignIn is destroyed in the inner scope while a flow waits; the Call lives outside that scope, so
// its reply can be read afterwards.
TEST(SignInCommands, EndingTheProgramEndsWaitingFlows) {
  BrowserStandIn browser;
  Call call;
  {
    SignIn sign_in(browser, std::string(kEndpoint), nullptr);
    bridge::CommandRouter router;
    sign_in.register_commands(router);
    router.handle({"google_oauth_desktop", {{"clientId", "c"}}, "main"}, call.reply());
    ASSERT_FALSE(browser.wait_url().empty());
  }
  // Destroying SignIn ended the waiting flow with kCancelled.
  EXPECT_EQ(call.outcome(), std::unexpected(std::string(kCancelled)));
}

}  // namespace
}  // namespace skivra::auth
