#include "lib/app/focus.hpp"

#include <gtest/gtest.h>

#include "lib/app/config.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::app {
namespace {

using shell::headless::HeadlessBackend;

// Runs the headless shell with the compiled main window under `label`.
int run_app(std::string_view label, HeadlessBackend::Drive drive) {
  shell::AppSpec spec;
  spec.main_window = compiled_config().main_window;
  spec.main_window.label = label;
  HeadlessBackend backend(std::move(drive));
  return backend.run(std::move(spec)).value_or(-1);
}

TEST(FocusMainWindow, StopsAtTheFirstFailingStep) {
  struct Case {
    const char* failing;
    const char* text;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"show", "Failed to show main window: denied", {"show"}},
      {"unminimize", "Failed to unminimize main window: denied", {"show", "unminimize"}},
      {"set_focus", "Failed to focus main window: denied", {"show", "unminimize", "set_focus"}},
  };
  for (const auto& c : cases) {
    const auto drive = [&](HeadlessBackend& b) {
      auto* window = b.window("main");
      window->fail(c.failing, "denied");
      auto focused = focus_main_window(b.app());
      ASSERT_FALSE(focused.has_value());
      EXPECT_EQ(focused.error(), c.text);
      EXPECT_EQ(window->calls(), c.calls);
      b.app().exit(0);
    };
    EXPECT_EQ(run_app(kMainWindow, drive), 0);
  }
}

TEST(FocusMainWindow, WithoutAMainWindow) {
  const auto drive = [](HeadlessBackend& b) {
    auto focused = focus_main_window(b.app());
    ASSERT_FALSE(focused.has_value());
    EXPECT_EQ(focused.error(), "Main window not found");
    b.app().exit(0);
  };
  EXPECT_EQ(run_app("other", drive), 0);
}

TEST(FocusMainWindow, ShowsUnminimizesAndFocuses) {
  const auto drive = [](HeadlessBackend& b) {
    auto* window = b.window("main");
    ASSERT_TRUE(window->hide());
    window->minimize();
    ASSERT_TRUE(focus_main_window(b.app()));
    EXPECT_TRUE(*window->is_visible());
    EXPECT_FALSE(window->minimized());
    EXPECT_TRUE(window->focused());
    b.app().exit(0);
  };
  EXPECT_EQ(run_app(kMainWindow, drive), 0);
}

}  // namespace
}  // namespace skivra::app
