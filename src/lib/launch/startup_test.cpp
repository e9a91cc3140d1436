/*
 * Drives launch::run on the headless backend with recording facilities and modules. It checks the
 * order in which facilities start, the order in which modules attach and detach, the main window's
 * configured settings and the stack of the context thread. It also covers the start-up failure
 * paths, hiding the main window on close, and command dispatch. Harness builds StartupOptions much
 * as the program does and exposes fields a test may change before calling run.
 */
#include "lib/launch/startup.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include "lib/app/focus.hpp"
#include "lib/app/module_test_support.hpp"
#include "lib/launch/launch_commands.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::launch {
namespace {

using shell::Json;
using shell::headless::HeadlessBackend;

// Records its name in a shared log when started, so the log shows start order; the log must
// outlive the facility.
class RecordingFacility : public shell::Facility {
 public:
  RecordingFacility(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  shell::Status start(shell::App&) override {
    log_.push_back(name_);
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Answers every path with status 200 and an HTML page holding the path.
shell::AssetServer fixture_assets() {
  return [](std::string_view path, bool) {
    return shell::AssetResponse{200, "text/html", "<p>" + std::string(path) + "</p>"};
  };
}

// The launch commands, standing in for every feature's commands.
class LaunchCommands : public app::Module {
 public:
  // Registers the real launch commands with their own report and pending link, so tests have
  // commands to invoke.
  explicit LaunchCommands(const app::AppConfig& config) : report_(config) {}
  void register_commands(bridge::CommandRouter& router) override {
    register_launch_commands(router, report_, pending_checkout_);
  }

 private:
  LaunchReport report_;
  PendingCheckoutLink pending_checkout_;
};

// One program run on the headless shell, with everything a test may tweak.
struct Harness {
  app::AppConfig config = app::compiled_config();
  std::vector<std::string> facility_log;
  std::vector<std::string> setup_log;
  std::vector<std::string> lines;
  std::function<shell::Result<shell::AssetServer>()> open_assets = [] { return fixture_assets(); };
  shell::Status tray_result;

  FacilityFactories facilities() {
    auto make = [this](std::string name) {
      // A generic lambda taking any arguments fits every factory signature in FacilityFactories.
      return [this, name](auto&&...) -> std::unique_ptr<shell::Facility> {
        return std::make_unique<RecordingFacility>(name, facility_log);
      };
    };
    return FacilityFactories{make("single-instance"), make("deep-link"), make("notification"),
                             make("updater"), make("autostart")};
  }

  // The add order capture, tray, deep-links is the attach order the first test expects; tray gets
  // tray_result so a test can make its setup fail.
  int run(HeadlessBackend& backend) {
    app::ModuleList modules;
    modules.add<LaunchCommands>(config);
    modules.add<app::RecordingModule>("capture", setup_log);
    modules.add<app::RecordingModule>("tray", setup_log, tray_result);
    modules.add<app::RecordingModule>("deep-links", setup_log);
    StartupOptions options;
    options.config = &config;
    options.facilities = facilities();
    options.modules = &modules;
    options.open_assets = open_assets;
    options.log_line = [this](std::string_view line) { lines.emplace_back(line); };
    return launch::run(backend, std::move(options));
  }
};

TEST(Startup, FacilitiesStartInOrderThenSetupRunsTrayBeforeDeepLinks) {
  Harness h;
  HeadlessBackend backend([](HeadlessBackend& b) { b.app().exit(0); });
  EXPECT_EQ(h.run(backend), 0);
  EXPECT_EQ(h.facility_log, (std::vector<std::string>{"single-instance", "deep-link",
                                                      "notification", "updater", "autostart"}));
  // The modules attached in order once the window existed; when the loop
  // ended they let go, last first, while the app still existed.
  EXPECT_EQ(h.setup_log,
            (std::vector<std::string>{"attach capture", "attach tray", "attach deep-links",
                                      "detach deep-links", "detach tray", "detach capture",
                                      "destroy deep-links", "destroy tray", "destroy capture"}));
  EXPECT_TRUE(h.lines.empty());
}

TEST(Startup, MainWindowComesFromTheCompiledConfiguration) {
  Harness h;
  HeadlessBackend backend([](HeadlessBackend& b) { b.app().exit(0); });
  ASSERT_EQ(h.run(backend), 0);
  const auto* window = backend.window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->config().title, "Skivra AI");
  EXPECT_EQ(window->config().route, "app/desktop");
  EXPECT_EQ(window->config().width, 1280u);
  EXPECT_EQ(window->config().height, 800u);
  EXPECT_TRUE(window->config().visible);
  EXPECT_EQ(backend.spec().identifier, "io.skivra");
  EXPECT_EQ(backend.spec().version, "1.18.0");
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  Harness h;
  std::size_t stack = 0;
  bool on_main_thread = true;
  const pthread_t main_thread = pthread_self();
  h.open_assets = [&]() -> shell::Result<shell::AssetServer> {
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's actual stack, which may exceed the size
    // requested, hence the EXPECT_GE below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    on_main_thread = pthread_equal(main_thread, pthread_self()) != 0;
    return fixture_assets();
  };
  HeadlessBackend backend([](HeadlessBackend& b) { b.app().exit(0); });
  EXPECT_EQ(h.run(backend), 0);
  EXPECT_FALSE(on_main_thread);
  EXPECT_GE(stack, kContextStackSize);
}

// Three stages fail here: tray module setup, a facility the backend fails to start, and
// open_assets. Only the context failure has its own message; the other two carry
// kStartupFailedPrefix.
TEST(Startup, FailuresEndWithStatus101AndOneLine) {
  struct Case {
    const char* what;
    std::function<void(Harness&, HeadlessBackend&)> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"tray",
       [](Harness& h, HeadlessBackend&) { h.tray_result = std::unexpected("no tray host"); },
       "启动应用失败: no tray host"},
      {"facility",
       [](Harness&, HeadlessBackend& b) { b.facility_failures["updater"] = "bad updater key"; },
       "启动应用失败: bad updater key"},
      {"context",
       [](Harness& h, HeadlessBackend&) {
         h.open_assets = []() -> shell::Result<shell::AssetServer> {
           return std::unexpected("asset table is truncated");
         };
       },
       "Failed to build the application context: asset table is truncated"},
  };
  for (const auto& c : cases) {
    Harness h;
    bool drove = false;
    HeadlessBackend backend([&](HeadlessBackend& b) {
      drove = true;
      b.app().exit(0);
    });
    c.arrange(h, backend);
    EXPECT_EQ(h.run(backend), kExitStartupFailed) << c.what;
    // The driver must never run when start-up fails.
    EXPECT_FALSE(drove) << c.what;
    EXPECT_EQ(h.lines, std::vector<std::string>{c.line}) << c.what;
  }
}

TEST(Startup, ClosingMainHidesItAndTheProgramKeepsRunning) {
  Harness h;
  HeadlessBackend backend([](HeadlessBackend& b) {
    b.request_close("main");
    auto* window = b.window("main");
    ASSERT_NE(window, nullptr);
    // Closing main hid it instead of ending the program.
    EXPECT_FALSE(*window->is_visible());
    // Still answering commands while hidden; focusing brings it back.
    EXPECT_TRUE(b.invoke("take_pending_checkout_deep_link").has_value());
    ASSERT_TRUE(app::focus_main_window(b.app()));
    EXPECT_TRUE(*window->is_visible());
    b.app().exit(0);
  });
  EXPECT_EQ(h.run(backend), 0);
}

TEST(Startup, AFailedHideOnCloseIsIgnored) {
  Harness h;
  HeadlessBackend backend([](HeadlessBackend& b) {
    b.window("main")->fail("hide", "window system gone");
    b.request_close("main");
    // Even when hide fails, the close stays cancelled and the window remains.
    EXPECT_NE(b.window("main"), nullptr);  // the close stays cancelled
    b.app().exit(0);
  });
  EXPECT_EQ(h.run(backend), 0);
}

TEST(Startup, CommandsAnswerThroughTheShell) {
  Harness h;
  HeadlessBackend backend([](HeadlessBackend& b) {
    auto first = b.invoke("take_desktop_launch_info");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["appIdentifier"], "io.skivra");
    auto second = b.invoke("take_desktop_launch_info");
    ASSERT_TRUE(second.has_value());
    // The launch info is handed out once; a second take answers null.
    EXPECT_TRUE(second->is_null());

    // Command names are matched exactly, case included.
    auto wrong_case = b.invoke("Take_desktop_launch_info");
    ASSERT_FALSE(wrong_case.has_value());
    EXPECT_EQ(wrong_case.error(), "Command Take_desktop_launch_info not found");

    // The string "true" is refused where a boolean is required; the error names both the argument
    // and the command.
    auto muted = b.invoke("set_desktop_audio_capture_source_muted",
                          Json{{"source", "system"}, {"muted", "true"}});
    ASSERT_FALSE(muted.has_value());
    EXPECT_EQ(muted.error(),
              "invalid args `muted` for command `set_desktop_audio_capture_source_muted`: "
              "invalid type: string \"true\", expected a boolean");

    auto version = b.invoke("plugin:app|version");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, "1.18.0");
    // The deep-link facility grants the page nothing.
    EXPECT_FALSE(b.invoke("plugin:deep-link|get_current").has_value());
    b.app().exit(0);
  });
  EXPECT_EQ(h.run(backend), 0);
}

TEST(Startup, PageEventsReachNativeListeners) {
  Harness h;
  HeadlessBackend backend([](HeadlessBackend& b) {
    Json seen;
    b.app().listen("desktop-updater-status", [&](const Json& payload) { seen = payload; });
    auto sent = b.invoke("plugin:event|emit", Json{{"event", "desktop-updater-status"},
                                                   {"payload", {{"state", "idle"}}}});
    ASSERT_TRUE(sent.has_value());
    // The listener ran before invoke returned, since seen is checked right after.
    EXPECT_EQ(seen, (Json{{"state", "idle"}}));
    b.app().exit(0);
  });
  EXPECT_EQ(h.run(backend), 0);
}

}  // namespace
}  // namespace skivra::launch
