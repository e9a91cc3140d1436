/*
 * Tests the deep-link argument rule, checkout-link handling and the wiring of launch and later
 * links on the headless shell backend. Wired runs an app whose facility starts, whose setup hook
 * wires the links, and whose body then runs on the main thread before the app exits. Results are
 * read back from the recorded auth calls, the pending checkout slot, the window's visibility and
 * focus, and the page events the backend records.
 */
#include "lib/launch/deep_links.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "shell/headless/headless_backend.hpp"

namespace skivra::launch {
namespace {

using shell::Json;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWindow;

// Only "skivra" is configured, so "skivra+x" below fails as an unconfigured scheme although its
// characters are legal.
const std::vector<std::string> kSchemes = {"skivra"};

TEST(DeepLinkParse, SchemeLowerCasedRestUnchanged) {
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  // Percent signs and non-ASCII UTF-8 pass untouched, and only the scheme changes case. A space,
  // newline, embedded NUL, DEL or invalid UTF-8 anywhere refuses the whole text.
  const std::vector<Case> cases = {
      {"skivra://checkout-return?return_to=%2Fhome", "skivra://checkout-return?return_to=%2Fhome"},
      {"SKIVRA://Checkout-Return/?A=B#C", "skivra://Checkout-Return/?A=B#C"},
      {"Skivra:opaque", "skivra:opaque"},
      {"skivra:", "skivra:"},
      {"skivra://auth-callback?state=%ZZ&code=%", "skivra://auth-callback?state=%ZZ&code=%"},
      {"skivra://checkout-return?q=\xC3\xA9t\xC3\xA9",
       "skivra://checkout-return?q=\xC3\xA9t\xC3\xA9"},
      {"skivra://a|b", "skivra://a|b"},
      {"https://example.com/", std::nullopt},
      {"skivra", std::nullopt},
      {"://checkout-return", std::nullopt},
      {"1skivra://x", std::nullopt},
      {"ski_vra://x", std::nullopt},
      {"skivra+x://x", std::nullopt},
      {" skivra://x", std::nullopt},
      {"skivra://checkout return", std::nullopt},
      {"skivra://checkout-return\n", std::nullopt},
      {std::string("skivra://x\0y", 12), std::nullopt},
      {"skivra://x\x7f", std::nullopt},
      {"skivra://x?\xff", std::nullopt},
      {"skivra://x?\xC3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_deep_link(c.text, kSchemes), c.link) << c.text;
  }
  // Configured schemes match without case, while the result keeps the lower-cased input scheme.
  EXPECT_EQ(parse_deep_link("app://x", {"skivra", "APP"}), "app://x");
}

TEST(DeepLinkParse, ExactlyOneArgumentAfterTheProgramPath) {
  const std::string url = "skivra://checkout-return";
  // Only a two-element list is accepted. The last case has the right count, but its second element
  // is not a link.
  EXPECT_EQ(deep_link_from_args({"/usr/bin/skivra", url}, kSchemes), url);
  EXPECT_EQ(deep_link_from_args({"/usr/bin/skivra"}, kSchemes), std::nullopt);
  EXPECT_EQ(deep_link_from_args({}, kSchemes), std::nullopt);
  EXPECT_EQ(deep_link_from_args({"/usr/bin/skivra", url, url}, kSchemes), std::nullopt);
  EXPECT_EQ(deep_link_from_args({"/usr/bin/skivra", "--minimized"}, kSchemes), std::nullopt);
  EXPECT_EQ(deep_link_from_args({url, "/usr/bin/skivra"}, kSchemes), std::nullopt);
}

TEST(DeepLinkParse, BaseEndsAtTheFirstQueryOrFragment) {
  EXPECT_EQ(link_base("skivra://checkout-return?a=1#b"), "skivra://checkout-return");
  EXPECT_EQ(link_base("skivra://checkout-cancel#x?y"), "skivra://checkout-cancel");
  EXPECT_EQ(link_base("skivra://checkout-return/"), "skivra://checkout-return/");
  // With "?" at index 0 the base is empty.
  EXPECT_EQ(link_base("?"), "");
}

// A headless run with the deep links wired as the setup hook does; `body`
// acts on the main thread.
struct Wired {
  std::shared_ptr<DeepLinks> links;
  PendingCheckoutLink pending;
  std::vector<std::string> auth_calls;

  explicit Wired(std::vector<std::string> launch_args)
      : links(std::make_shared<DeepLinks>(std::move(launch_args))) {}

  // Returns the status wire_deep_links gave. The body runs only when wiring succeeded, and exit is
  // requested either way so run() returns.
  shell::Status run(const std::function<void(HeadlessBackend&, HeadlessWindow&)>& body) {
    shell::Status wired;
    HeadlessBackend backend([&](HeadlessBackend& b) {
      if (wired) body(b, *b.window("main"));
      b.app().exit(0);
    });
    shell::AppSpec spec;
    // The main window starts hidden, so is_visible() later shows whether the checkout handler
    // brought it forward.
    spec.main_window = {
        .label = "main", .title = "", .route = "", .width = 800, .height = 600, .visible = false};
    spec.facilities.push_back(links->facility(kSchemes));
    spec.setup = [&](shell::App& app) {
      DeepLinkRoutes routes;
      routes.auth_callback = [this](shell::App&, std::string_view url) {
        auth_calls.emplace_back(url);
      };
      routes.pending_checkout = &pending;
      // The routes are copied into the listener, while auth_callback still writes to this Wired's
      // auth_calls through the captured this.
      wired = wire_deep_links(app, *links, routes);
      return shell::Status{};
    };
    (void)backend.run(std::move(spec));
    return wired;
  }

  std::optional<std::string> take() {
    // take_pending_checkout_link empties the slot, so a second take() returns nullopt.
    const Json taken = take_pending_checkout_link(pending);
    if (taken.is_null()) return std::nullopt;
    return taken.get<std::string>();
  }
};

std::vector<Json> events_named(const HeadlessBackend& b, std::string_view name) {
  std::vector<Json> out;
  for (const auto& [event, payload] : b.page_events) {
    if (event == name) out.push_back(payload);
  }
  return out;
}

TEST(CheckoutLinks, WhichLinksAreCheckoutLinks) {
  struct Case {
    std::string url;
    bool checkout;
  };
  // Only the four bases match, compared exactly. A longer path, a different case or the opaque
  // "skivra:" form is not a checkout link.
  const std::vector<Case> cases = {
      {"skivra://checkout-return", true},
      {"skivra://checkout-return/", true},
      {"skivra://checkout-return?return_to=%2Fhome", true},
      {"skivra://checkout-return/?return_to=%2Fhome#top", true},
      {"skivra://checkout-cancel", true},
      {"skivra://checkout-cancel#x", true},
      {"skivra://checkout-returned", false},
      {"skivra://Checkout-return", false},
      {"skivra://checkout-return//", false},
      {"skivra://checkout-return/home", false},
      {"skivra://auth-callback?state=s&code=c", false},
      {"skivra:checkout-return", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A one-element argument list carries no launch link, so only the handler call below can store
    // a link, show the window or emit.
    Wired wired({"skivra"});
    ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow& w) {
      handle_checkout_link(b.app(), wired.pending, c.url);
      EXPECT_EQ(wired.take(), c.checkout ? std::optional(c.url) : std::nullopt);
      EXPECT_EQ(*w.is_visible(), c.checkout);
      EXPECT_EQ(w.focused(), c.checkout);
      const auto events = events_named(b, kCheckoutLinkEvent);
      EXPECT_EQ(events, c.checkout ? std::vector<Json>{Json(c.url)} : std::vector<Json>{});
    }));
  }
}

TEST(CheckoutLinks, ALaterLinkReplacesAnEarlierOneNotYetTaken) {
  Wired wired({"skivra"});
  ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow&) {
    // Both links emit, but the slot keeps only the later one, and take empties it.
    handle_checkout_link(b.app(), wired.pending, "skivra://checkout-cancel");
    handle_checkout_link(b.app(), wired.pending, "skivra://checkout-return?n=2");
    EXPECT_EQ(wired.take(), "skivra://checkout-return?n=2");
    EXPECT_EQ(wired.take(), std::nullopt);
    EXPECT_EQ(events_named(b, kCheckoutLinkEvent).size(), 2u);
  }));
}

TEST(CheckoutLinks, APoisonedSlotStoresNothingButThePageStillHears) {
  Wired wired({"skivra"});
  ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow& w) {
    // Throwing inside with poisons the slot before the handler runs.
    EXPECT_THROW(
        (void)wired.pending.with([](auto&) -> int { throw std::runtime_error("holder failed"); }),
        std::runtime_error);
    w.fail("set_focus", "no focus");  // a focus failure is ignored as well
    handle_checkout_link(b.app(), wired.pending, "skivra://checkout-return");
    EXPECT_EQ(events_named(b, kCheckoutLinkEvent), std::vector<Json>{"skivra://checkout-return"});
    EXPECT_TRUE(*w.is_visible());
    // Nothing was stored, yet the event went out and the window was shown despite the focus
    // failure.
    EXPECT_TRUE(take_pending_checkout_link(wired.pending).is_null());
  }));
}

TEST(DeepLinkWiring, TheLaunchsOwnLinkIsRoutedOnceAtSetup) {
  const std::string url = "skivra://checkout-return?return_to=%2Fhome";
  // Program path plus one link: the facility's start takes it as the launch link, and setup routes
  // it once.
  Wired wired({"/usr/bin/skivra", url});
  ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow&) {
    EXPECT_EQ(wired.auth_calls, std::vector<std::string>{url}) << "offered to sign-in first";
    EXPECT_EQ(events_named(b, kCheckoutLinkEvent), std::vector<Json>{url});
    EXPECT_EQ(wired.take(), url);
    EXPECT_EQ(*wired.links->current(), std::vector<std::string>{url});
  }));
}

TEST(DeepLinkWiring, LaunchesWithOtherArgumentsRouteNothing) {
  // No launch link in any case: a bare program path, two links, or a link of an unconfigured
  // scheme.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/usr/bin/skivra"},
           {"/usr/bin/skivra", "skivra://checkout-return", "skivra://checkout-cancel"},
           {"/usr/bin/skivra", "https://example.com/checkout-return"}}) {
    Wired wired(args);
    ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow&) {
      EXPECT_TRUE(wired.auth_calls.empty());
      // Empty page events mean nothing at all was emitted.
      EXPECT_TRUE(b.page_events.empty());
      EXPECT_TRUE(wired.links->current()->empty());
    }));
  }
}

TEST(DeepLinkWiring, NewUrlEventsAreRoutedInOrderAndBadPayloadsDropped) {
  Wired wired({"/usr/bin/skivra"});
  ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow&) {
    // Both strings reach sign-in in order, and only the checkout one reaches the checkout handler.
    b.app().emit(kNewUrlEvent,
                 Json::array({"skivra://auth-callback?code=1", "skivra://checkout-cancel#a"}));
    // A bare string here and the object below are not arrays and are dropped.
    b.app().emit(kNewUrlEvent, Json("skivra://checkout-return"));
    // One non-string element drops the whole array, so its valid checkout link is not routed.
    b.app().emit(kNewUrlEvent, Json::array({"skivra://checkout-return", 5}));
    b.app().emit(kNewUrlEvent, Json{{"url", "skivra://checkout-return"}});
    EXPECT_EQ(wired.auth_calls, (std::vector<std::string>{"skivra://auth-callback?code=1",
                                                          "skivra://checkout-cancel#a"}));
    EXPECT_EQ(events_named(b, kCheckoutLinkEvent), std::vector<Json>{"skivra://checkout-cancel#a"});
  }));
}

TEST(DeepLinkWiring, SecondLaunchArgumentsBecomeANewUrlEvent) {
  Wired wired({"/usr/bin/skivra"});
  ASSERT_TRUE(wired.run([&](HeadlessBackend& b, HeadlessWindow&) {
    // The scheme arrives upper-cased and is stored lower-cased. The next two offers break the
    // two-element rule and are ignored.
    wired.links->offer(b.app(), {"/usr/bin/skivra", "SKIVRA://checkout-return?x=1"});
    wired.links->offer(b.app(), {"/usr/bin/skivra", "skivra://a", "skivra://b"});
    wired.links->offer(b.app(), {"/usr/bin/skivra"});
    // Only one new-url event is emitted, and the wired listener routes it on to the checkout slot.
    EXPECT_EQ(events_named(b, kNewUrlEvent),
              std::vector<Json>{Json::array({"skivra://checkout-return?x=1"})});
    EXPECT_EQ(wired.take(), "skivra://checkout-return?x=1");
    EXPECT_EQ(*wired.links->current(), std::vector<std::string>{"skivra://checkout-return?x=1"});
  }));
}

TEST(DeepLinkWiring, FailsWhenTheFacilityHasNotStarted) {
  // Never started, so current() reports the not-started error.
  DeepLinks links({"/usr/bin/skivra", "skivra://checkout-return"});
  EXPECT_EQ(links.current(), std::unexpected(std::string(kDeepLinksNotStarted)));
}

}  // namespace
}  // namespace skivra::launch
