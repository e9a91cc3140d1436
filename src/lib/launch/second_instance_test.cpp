/*
 * Tests the hand-over format, UTF-8 repair and what the running process does when launched again.
 * Program runs the real start-up and launch module on the headless backend and keeps the
 * second-instance callback that start-up passes to the single-instance factory. hand_over feeds
 * that callback arguments that went through handover_text and parse_handover, as a second
 * process's would. Each test works inside the backend's driver and ends with exit(0), so run
 * returns 0 unless start-up failed.
 */
#include "lib/launch/second_instance.hpp"

#include <gtest/gtest.h>

#include "lib/launch/launch_module.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::launch {
namespace {

using shell::Json;
using shell::headless::HeadlessBackend;
using namespace std::string_literals;

// One mark per maximal invalid part: a truncated sequence gives one mark however many bytes it
// had, while a byte that can never start a sequence, or a first continuation out of range, gives
// its own; "\xED\xA0\x80" fails at its second byte and so yields three marks.
TEST(Utf8, InvalidSequencesAreReplacedOneMarkPerMaximalPart) {
  const std::string mark = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + mark + "z"},
      {"\xC0\x80", mark + mark},                        // overlong NUL
      {"\xE2\x82", mark},                               // cut short at the end
      {"\xE2\x82z", mark + "z"},                        // cut short in the middle
      {"\xED\xA0\x80", mark + mark + mark},             // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", mark + mark + mark + mark},  // above U+10FFFF
      {"\xF0\x9F\x98", mark},                           // four-byte sequence cut short
      {"\x80\xBF", mark + mark},                        // lone continuation bytes
      {"\xF8\x88\x80\x80\x80", mark + mark + mark + mark + mark},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
}

TEST(Handover, TextIsTheDirectoryAndArgumentsJoinedByBars) {
  // The expected text ends in a NUL, so it needs the ""s literal; a plain string literal would
  // stop before it.
  EXPECT_EQ(handover_text("/home/u", {"/usr/bin/skivra", "skivra://checkout-return?a=1"}),
            "/home/u|/usr/bin/skivra|skivra://checkout-return?a=1\0"s);
  // With no arguments the text is only the directory and the NUL, with no "|".
  EXPECT_EQ(handover_text("/", {}), "/\0"s);
}

TEST(Handover, Parsing) {
  struct Case {
    std::string data;
    Handover expected;
  };
  // Covered here: the split on an unescaped "|", an empty last argument, data with no NUL, bytes
  // after the NUL being dropped, marks in both directory and arguments, and empty input.
  const std::vector<Case> cases = {
      {handover_text("/home/u", {"/usr/bin/skivra", "skivra://x"}),
       {"/home/u", {"/usr/bin/skivra", "skivra://x"}}},
      // No escaping: an argument holding "|" arrives in two pieces.
      {handover_text("/tmp", {"/usr/bin/skivra", "a|b"}), {"/tmp", {"/usr/bin/skivra", "a", "b"}}},
      {handover_text("/tmp", {"/usr/bin/skivra", ""}), {"/tmp", {"/usr/bin/skivra", ""}}},
      {"/tmp|/usr/bin/skivra", {"/tmp", {"/usr/bin/skivra"}}},  // no NUL: the whole message
      {"/tmp|/bin/s\0|ignored"s, {"/tmp", {"/bin/s"}}},
      {"/t\xFFp|\xE2\x82", {"/t\xEF\xBF\xBDp", {"\xEF\xBF\xBD"}}},
      {"", {"", {}}},
      {"\0"s, {"", {}}},
      {"|||", {"", {"", "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_handover(c.data), c.expected) << c.data;
}

// The first process with every launch piece of the program: the real start-up
// and the launch module with its deep links and second-instance callback; the
// single-instance facility is a stand-in that hands the callback to the test.
struct Program {
  // A copy of the compiled configuration, so a test can change the identifier before run.
  app::AppConfig config = app::compiled_config();
  std::vector<std::string> lines;
  // Set when start-up calls the single-instance factory, which happens while facilities are added
  // and so before the driver runs.
  SecondInstanceCallback second_launch;

  int run(HeadlessBackend& backend, std::vector<std::string> launch_args) {
    const base::LogLine log_line = [this](std::string_view line) { lines.emplace_back(line); };
    app::ModuleList modules;
    // The launch arguments go to the module, so a link among them is routed as the first launch's
    // own.
    auto& launch = modules.add<LaunchModule>(config, std::move(launch_args), log_line, nullptr);
    StartupOptions options;
    options.config = &config;
    options.modules = &modules;
    options.open_assets = [] {
      return shell::Result<shell::AssetServer>(
          [](std::string_view, bool) { return shell::AssetResponse{}; });
    };
    options.log_line = log_line;
    options.on_second_instance = launch.on_second_instance();
    // Keeps the callback for hand_over instead of listening for other processes; the facility it
    // returns does nothing when started.
    options.facilities.single_instance = [this](SecondInstanceCallback callback) {
      second_launch = std::move(callback);
      struct Stub : shell::Facility {
        std::string_view name() const override { return "single-instance"; }
        shell::Status start(shell::App&) override { return {}; }
      };
      return std::make_unique<Stub>();
    };
    // The deep-link facility is built by the launch module from the schemes start-up passes in.
    options.facilities.deep_link = [&launch](std::vector<std::string> schemes) {
      return launch.deep_link_facility(std::move(schemes));
    };
    return launch::run(backend, std::move(options));
  }

  // What a second process's hand-over delivers, on the main thread.
  void hand_over(HeadlessBackend& b, const std::vector<std::string>& args) {
    // Building and then parsing the text gives the callback exactly what a real hand-over would,
    // including any split on "|".
    const Handover h = parse_handover(handover_text("/home/u", args));
    // The copy of h lives in the lambda; run_pending executes it on the main thread before
    // hand_over returns, so checks that follow see its effects.
    b.app().dispatch([this, &b, h] { second_launch(b.app(), h.args, h.cwd); });
    b.run_pending();
  }

  Json invoke_take(HeadlessBackend& b) {
    // A failed invoke turns into "rejected", so a null result means the command answered but had
    // no link waiting.
    return b.invoke("take_pending_checkout_deep_link").value_or(Json("rejected"));
  }
};

TEST(SecondLaunch, WithoutArgumentsItShowsUnminimizesAndFocusesTheWindow) {
  Program program;
  HeadlessBackend backend([&](HeadlessBackend& b) {
    auto& w = *b.window("main");
    ASSERT_TRUE(w.hide());
    // Hidden and minimized beforehand, so the checks show the callback undoes both.
    w.minimize();
    program.hand_over(b, {"/usr/bin/skivra"});
    EXPECT_TRUE(*w.is_visible());
    EXPECT_FALSE(w.minimized());
    EXPECT_TRUE(w.focused());
    // No link came with this launch, so no page event of any kind may appear.
    EXPECT_TRUE(b.page_events.empty());
    b.app().exit(0);
  });
  EXPECT_EQ(program.run(backend, {"/usr/bin/skivra"}), 0);
}

TEST(SecondLaunch, ACheckoutLinkIsStoredFocusedAndAnnounced) {
  const std::string url = "skivra://checkout-return?return_to=%2Fhome";
  Program program;
  HeadlessBackend backend([&](HeadlessBackend& b) {
    ASSERT_TRUE(b.window("main")->hide());
    program.hand_over(b, {"/usr/bin/skivra", url});
    EXPECT_TRUE(b.window("main")->focused());
    std::vector<Json> checkout;
    for (const auto& [event, payload] : b.page_events) {
      if (event == kCheckoutLinkEvent) checkout.push_back(payload);
    }
    // The link is announced to the page exactly once; the first take returns it and the second
    // finds nothing left.
    EXPECT_EQ(checkout, std::vector<Json>{url});
    EXPECT_EQ(program.invoke_take(b), url);
    EXPECT_EQ(program.invoke_take(b), nullptr);
    b.app().exit(0);
  });
  EXPECT_EQ(program.run(backend, {"/usr/bin/skivra"}), 0);
}

TEST(SecondLaunch, TwoUrlsRouteNothingButStillFocus) {
  Program program;
  HeadlessBackend backend([&](HeadlessBackend& b) {
    ASSERT_TRUE(b.window("main")->hide());
    program.hand_over(b,
                      {"/usr/bin/skivra", "skivra://checkout-return", "skivra://checkout-cancel"});
    EXPECT_TRUE(b.window("main")->focused());
    EXPECT_TRUE(b.page_events.empty());
    EXPECT_EQ(program.invoke_take(b), nullptr);
    b.app().exit(0);
  });
  EXPECT_EQ(program.run(backend, {"/usr/bin/skivra"}), 0);
}

TEST(SecondLaunch, AnotherIdentifierFocusesButRoutesNoLink) {
  Program program;
  // An identifier other than the shipped one: neither the launch's own link nor the handed-over
  // one reaches a route.
  program.config.identifier = "io.other";
  HeadlessBackend backend([&](HeadlessBackend& b) {
    ASSERT_TRUE(b.window("main")->hide());
    program.hand_over(b, {"/usr/bin/skivra", "skivra://checkout-return"});
    EXPECT_TRUE(b.window("main")->focused());
    for (const auto& [event, payload] : b.page_events) EXPECT_NE(event, kCheckoutLinkEvent);
    EXPECT_EQ(program.invoke_take(b), nullptr);
    b.app().exit(0);
  });
  EXPECT_EQ(program.run(backend, {"/usr/bin/skivra", "skivra://checkout-cancel"}), 0);
  // Refusing both links logs nothing.
  EXPECT_TRUE(program.lines.empty());
}

TEST(SecondLaunch, AFocusFailureIsLoggedAndTheInstanceCarriesOn) {
  Program program;
  HeadlessBackend backend([&](HeadlessBackend& b) {
    // Making unminimize fail makes focus_main_window fail inside the callback, which must log
    // rather than stop the program.
    b.window("main")->fail("unminimize", "compositor said no");
    program.hand_over(b, {"/usr/bin/skivra"});
    b.app().exit(0);
  });
  EXPECT_EQ(program.run(backend, {"/usr/bin/skivra"}), 0);
  // The line is kFocusAfterSecondLaunchFailed followed by the error text from the focus attempt.
  EXPECT_EQ(program.lines,
            std::vector<std::string>{"Failed to focus main window after second instance launch: "
                                     "Failed to unminimize main window: compositor said no"});
}

TEST(SecondLaunch, AFirstLaunchByUrlRoutesItOnce) {
  const std::string url = "skivra://checkout-cancel#x";
  Program program;
  HeadlessBackend backend([&](HeadlessBackend& b) {
    std::size_t announced = 0;
    // The launch's own link was announced during start-up, before the driver ran; each matching
    // event adds one.
    for (const auto& [event, payload] : b.page_events) announced += event == kCheckoutLinkEvent;
    EXPECT_EQ(announced, 1u);
    EXPECT_EQ(program.invoke_take(b), url);
    // A plain second launch after the link was taken must not bring it back.
    program.hand_over(b, {"/usr/bin/skivra"});  // a later plain launch does not repeat it
    EXPECT_EQ(program.invoke_take(b), nullptr);
    b.app().exit(0);
  });
  EXPECT_EQ(program.run(backend, {"/usr/bin/skivra", url}), 0);
}

// Links reach their routes only under the shipped identifier: the launch's
// own link and one announced later alike.
TEST(LaunchModule, OnlyTheShippedIdentifierRoutesLinks) {
  const std::string launched = "skivra://checkout-return";
  const std::string announced = "skivra://checkout-cancel";
  struct Case {
    std::string identifier;
    Json first_take;
    Json second_take;
  };
  // Under the shipped identifier both the launch's link and the later one are taken; under another
  // identifier both takes give null.
  const Case cases[] = {
      {std::string(app::kShippedIdentifier), launched, announced},
      {"io.skivra.dev", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Program program;
    program.config.identifier = c.identifier;
    HeadlessBackend backend([&](HeadlessBackend& b) {
      EXPECT_EQ(program.invoke_take(b), c.first_take) << c.identifier;
      // Emitting kNewUrlEvent stands for a link announced after start-up.
      b.app().emit(kNewUrlEvent, Json::array({announced}));
      EXPECT_EQ(program.invoke_take(b), c.second_take) << c.identifier;
      b.app().exit(0);
    });
    EXPECT_EQ(program.run(backend, {"/usr/bin/skivra", launched}), 0) << c.identifier;
  }
}

}  // namespace
}  // namespace skivra::launch
