/*
 * Tests the panel geometry helpers on tables of cases, and the show and restore flow on a headless
 * main window. The geometry tests cover rounding of halves, NaN and infinite scales, and
 * coordinates that saturate at the 32-bit edges. The flow tests check the exact order of layout
 * calls, the resulting frame, the rollback after each failing step, the fallback to the primary
 * monitor and the commands as reached through a router. Each flow test runs inside
 * with_main_window, which provides the headless backend and its main window.
 */
#include "lib/window/panel.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lib/window/window_errors.hpp"
#include "lib/window/window_test_support.hpp"

namespace skivra::shell {
// These let gtest print positions and sizes in failure messages; they live in the shell namespace
// so that argument-dependent lookup finds them.
void PrintTo(const Position& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }
}  // namespace skivra::shell

namespace skivra::window {
namespace {

using shell::Monitor;
using shell::Position;
using shell::Size;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWindow;
using testing::with_main_window;

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

Monitor work_area(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                  double scale) {
  // The same rectangle is passed as both the full area and the work area, so the work area is the
  // whole monitor.
  return Monitor{"test", {left, top}, {width, height}, {left, top}, {width, height}, scale};
}

TEST(PanelGeometry, MarginIsRoundedHalfAwayFromZero) {
  struct Case {
    double logical;
    double scale;
    std::int64_t physical;
  };
  // 24 at 1.25 is exactly 30; the halves show rounding away from zero (2.5 gives 3, not 2); NaN
  // gives 0; the infinities saturate at the int64 limits.
  const std::vector<Case> cases = {
      {24, 1.0, 24},
      {24, 1.25, 30},
      {24, 1.5, 36},
      {24, 1.75, 42},
      {24, 2.0, 48},
      {0.5, 1.0, 1},
      {2.5, 1.0, 3},
      {-0.5, 1.0, -1},
      {24, 0.0, 0},
      {24, std::numeric_limits<double>::quiet_NaN(), 0},
      {24, std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {24, -std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_physical(c.logical, c.scale), c.physical) << c.logical << " x " << c.scale;
  }
}

TEST(PanelGeometry, ClientSizeInPhysicalPixels) {
  EXPECT_EQ(to_physical(kPanelWidth, kPanelHeight, 1.0), (Size{324, 482}));
  EXPECT_EQ(to_physical(kPanelWidth, kPanelHeight, 1.5), (Size{486, 723}));
  EXPECT_EQ(to_physical(kPanelWidth, kPanelHeight, 1.25), (Size{405, 603}));  // 602.5 rounds up
  EXPECT_EQ(to_physical(kPanelWidth, kPanelHeight, 2.0), (Size{648, 964}));
  EXPECT_EQ(to_physical(kPanelWidth, kPanelHeight, 1e12), (Size{kMaxU32, kMaxU32}));
}

TEST(PanelGeometry, TopRightCornerOfTheWorkArea) {
  struct Case {
    const char* name;
    Monitor monitor;
    Size outer;
    std::int64_t margin;
    Position expected;
  };
  // With a work area below a top panel, x = 1920 - 340 - 24 = 1556 and y = 32 + 24 = 56. kMax32 +
  // kMaxU32 overflows 32 bits and clamps to kMax32. A huge margin is first bounded to 2^40, which
  // drives x far below and y far above the range before both are clamped.
  const std::vector<Case> cases = {
      {"scale 1.5", work_area(0, 0, 1920, 1080, 1.5), {500, 760}, 36, {1384, 36}},
      {"work area below a top panel",
       work_area(0, 32, 1920, 1048, 1.0),
       {340, 521},
       24,
       {1556, 56}},
      {"secondary monitor left of primary",
       work_area(-2560, 0, 2560, 1440, 1.0),
       {340, 521},
       24,
       {-364, 24}},
      {"monitor above", work_area(-1280, -1024, 1280, 1024, 1.0), {340, 521}, 24, {-364, -1000}},
      {"x above the 32-bit range", work_area(kMax32, 0, kMaxU32, 10, 1.0), {0, 0}, 0, {kMax32, 0}},
      {"x below the 32-bit range",
       work_area(kMin32, 0, 0, 10, 1.0),
       {kMaxU32, 0},
       24,
       {kMin32, 24}},
      {"y above the 32-bit range", work_area(0, kMax32, 100, 10, 1.0), {10, 10}, 24, {66, kMax32}},
      {"y below the 32-bit range",
       work_area(0, kMin32, 100, 10, 1.0),
       {10, 10},
       -24,
       {114, kMin32}},
      {"huge margin",
       work_area(0, 0, 1920, 1080, 1.0),
       {10, 10},
       std::numeric_limits<std::int64_t>::max(),
       {kMin32, kMax32}},
      {"hugely negative margin",
       work_area(0, 0, 1920, 1080, 1.0),
       {10, 10},
       std::numeric_limits<std::int64_t>::min(),
       {kMax32, kMin32}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panel_position(c.monitor, c.outer, c.margin), c.expected) << c.name;
  }
}

// A user's window: 1280x800 at 100,100 on the only monitor.
Monitor only_monitor(double scale) { return work_area(0, 0, 1920, 1040, scale); }

TEST(OAuthPanel, BecomesTheTopRightPanelAndComesBack) {
  with_main_window(
      [](HeadlessBackend& b, HeadlessWindow& w) {
        w.set_monitor(only_monitor(1.5));
        // The frame adds 14 to the width and 37 to the height, so the 486x723 client area gives
        // the 500x760 outer size used below.
        w.set_frame({14, 37});
        const Size before = *w.inner_size();
        // The call log is cleared so that it holds only what show_oauth_panel does.
        w.clear_calls();
        WindowState state{&b.app(), {}};
        ASSERT_EQ(show_oauth_panel(b.app(), state.snapshot), true);
        const std::vector<std::string> layout = {
            "current_monitor",   "set_fullscreen", "set_maximized", "set_resizable",
            "scale_factor",      "set_inner_size", "outer_size",    "set_outer_position",
            "set_always_on_top", "show",           "set_focus"};
        // The first six calls are the snapshot reads; the layout sequence follows them.
        const std::vector<std::string> calls(w.calls().begin() + 6, w.calls().end());
        EXPECT_EQ(calls, layout);
        EXPECT_EQ(*w.inner_size(), (Size{486, 723}));
        // outer width 500, margin 36: 1920 - 536
        EXPECT_EQ(*w.outer_position(), (Position{1384, 36}));
        EXPECT_FALSE(*w.is_resizable());
        EXPECT_TRUE(*w.is_always_on_top());
        EXPECT_TRUE(*w.is_visible());
        EXPECT_TRUE(w.focused());

        // Restore brings back the earlier client size and the position 100,100; a second restore
        // then finds the slot empty and answers false.
        ASSERT_EQ(restore_oauth_panel(b.app(), state.snapshot), true);
        EXPECT_EQ(*w.inner_size(), before);
        EXPECT_EQ(*w.outer_position(), (Position{100, 100}));
        EXPECT_TRUE(*w.is_resizable());
        EXPECT_FALSE(*w.is_always_on_top());
        EXPECT_EQ(restore_oauth_panel(b.app(), state.snapshot), false);
      },
      1.5);
}

TEST(OAuthPanel, SecondShowAnswersFalseAndLeavesThePanelWhereItIs) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    w.set_monitor(only_monitor(1.0));
    SnapshotSlot slot;
    ASSERT_EQ(show_oauth_panel(b.app(), slot), true);
    ASSERT_TRUE(w.set_outer_position({5, 5}));  // the user drags the panel
    w.clear_calls();
    // The snapshot is already held, so no window call is made, and the panel the user dragged
    // stays at 5,5.
    EXPECT_EQ(show_oauth_panel(b.app(), slot), false);
    EXPECT_TRUE(w.calls().empty());
    EXPECT_EQ(*w.outer_position(), (Position{5, 5}));
  });
}

TEST(OAuthPanel, FullScreenMaximizedWindowComesBackFullScreen) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    w.set_monitor(only_monitor(1.0));
    ASSERT_TRUE(w.set_maximized(true));
    ASSERT_TRUE(w.set_fullscreen(true));
    SnapshotSlot slot;
    // The layout leaves both states; on the way back full screen is entered again, because full
    // screen takes precedence over maximized.
    ASSERT_EQ(show_oauth_panel(b.app(), slot), true);
    EXPECT_FALSE(*w.is_fullscreen());
    EXPECT_FALSE(*w.is_maximized());
    ASSERT_EQ(restore_oauth_panel(b.app(), slot), true);
    EXPECT_TRUE(*w.is_fullscreen());
  });
}

TEST(OAuthPanel, WindowOnNoMonitorUsesThePrimaryOne) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    b.monitors = {work_area(0, 0, 1600, 900, 1.0), work_area(1600, 0, 1920, 1080, 2.0)};
    w.set_monitor(std::nullopt);
    SnapshotSlot slot;
    ASSERT_EQ(show_oauth_panel(b.app(), slot), true);
    // The expected x is the first monitor's 1600 width minus a 324 outer width and the 24 margin,
    // all at scale 1.
    EXPECT_EQ(*w.outer_position(), (Position{1600 - 324 - 24, 24}));
  });
}

TEST(OAuthPanel, SecondaryMonitorLeftOfThePrimaryGivesANegativeX) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    w.set_monitor(Monitor{"left", {-1920, 0}, {1920, 1080}, {-1920, 0}, {1920, 1040}, 1.0});
    w.set_frame({2, 30});
    SnapshotSlot slot;
    ASSERT_EQ(show_oauth_panel(b.app(), slot), true);
    // A frame 2 wide makes the outer width 326, so x = -1920 + 1920 - 350 = -350.
    EXPECT_EQ(*w.outer_position(), (Position{-1920 + 1920 - (326 + 24), 24}));
  });
}

// A maximized user window at 100,100 that the panel layout fails on.
void expect_user_window(HeadlessWindow& w) {
  EXPECT_TRUE(*w.is_maximized());
  EXPECT_TRUE(*w.is_resizable());
  EXPECT_FALSE(*w.is_always_on_top());
  EXPECT_EQ(*w.outer_position(), (Position{100, 100}));
}

// A failed layout step rolls the window back. When the restore needs the same
// refused operation the roll-back fails too; the snapshot then waits for the
// next restore.
TEST(OAuthPanel, ALayoutFailureRollsTheWindowBack) {
  struct Case {
    std::string operation;
    std::string_view text;
    bool restore_uses_it;
  };
  // restore_uses_it marks the steps whose operation the restore also calls: for those, the
  // rollback inside show fails too and the snapshot stays held. The remaining cases refuse a call
  // the restore never makes, so the rollback succeeds and empties the slot. scale_factor and
  // set_inner_size share kResizePanel.
  const std::vector<Case> cases = {
      {"current_monitor", kReadCurrentMonitor, false},
      {"set_fullscreen", kExitFullscreen, true},
      {"set_maximized", kUnmaximize, true},
      {"set_resizable", kLockPanelSize, true},
      {"scale_factor", kResizePanel, false},
      {"set_inner_size", kResizePanel, true},
      {"outer_size", kReadPanelSize, false},
      {"set_outer_position", kPositionPanel, true},
      {"set_always_on_top", kPanelOnTop, true},
      {"show", kShowPanel, false},
      {"set_focus", kFocusPanel, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    with_main_window([&](HeadlessBackend& b, HeadlessWindow& w) {
      w.set_monitor(only_monitor(1.0));
      ASSERT_TRUE(w.set_maximized(true));
      w.fail(c.operation, "no");
      SnapshotSlot slot;
      EXPECT_EQ(show_oauth_panel(b.app(), slot), std::unexpected(std::string(c.text) + "no"));
      // The slot is still held exactly when the rollback hit the same refused operation.
      EXPECT_EQ(slot.with([](auto& s) { return s.has_value(); }), c.restore_uses_it);
      w.fail(c.operation, "");
      if (c.restore_uses_it) {
        // With the failure lifted, the pending snapshot can now be put back.
        EXPECT_EQ(restore_oauth_panel(b.app(), slot), true);
      }
      expect_user_window(w);
    });
  }
}

TEST(OAuthPanel, NoMonitorAtAll) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    // The monitor choice fails before the window changes; the rollback then puts back the snapshot
    // it finds and empties the slot.
    b.monitors.clear();
    w.set_monitor(std::nullopt);
    SnapshotSlot slot;
    EXPECT_EQ(show_oauth_panel(b.app(), slot), std::unexpected(std::string(kNoMonitor)));
    EXPECT_EQ(*slot.with([](auto& s) { return s; }), std::nullopt);
    EXPECT_TRUE(*w.is_resizable()) << "the window was not changed";
  });
}

TEST(OAuthPanel, CommandsAnswerThroughTheRouter) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    w.set_monitor(only_monitor(1.0));
    bridge::CommandRouter router;
    WindowState state;
    register_window_commands(router, state);
    const auto call = [&](const std::string& name) {
      std::optional<shell::Result<shell::Json>> answer;
      // Each call expects handle to answer true and the reply to arrive through the callback; "no
      // reply" marks one that never came.
      EXPECT_TRUE(router.handle({name, nullptr, "main"},
                                [&](shell::Result<shell::Json> r) { answer = std::move(r); }));
      return answer.value_or(std::unexpected(std::string("no reply")));
    };
    const auto not_found = std::unexpected(std::string(kMainWindowNotFound));
    // state.app is still null here, which stands for the shell not having run yet.
    EXPECT_EQ(call("show_desktop_oauth_panel"), not_found) << "before the shell runs";
    state.app = &b.app();
    // Restore before any show answers false; then show answers true, a second show false, and
    // restore true.
    EXPECT_EQ(call("restore_desktop_oauth_panel"), shell::Json(false));
    EXPECT_EQ(call("show_desktop_oauth_panel"), shell::Json(true));
    EXPECT_EQ(call("show_desktop_oauth_panel"), shell::Json(false));
    EXPECT_EQ(call("restore_desktop_oauth_panel"), shell::Json(true));

    // outer_position throws during the save, while the lock is held: the reply is kStateFailed
    // plus the text, and from then on the lock is poisoned, so both commands answer kLockPoisoned
    // even after the fault is lifted.
    w.raise("outer_position", "fault");
    EXPECT_EQ(call("show_desktop_oauth_panel"),
              std::unexpected(std::string(kStateFailed) + "fault"));
    w.raise("outer_position", "");
    const auto poisoned = std::unexpected(std::string(kLockPoisoned));
    EXPECT_EQ(call("show_desktop_oauth_panel"), poisoned);
    EXPECT_EQ(call("restore_desktop_oauth_panel"), poisoned);

    b.request_close("main");
    // With the main window closed, restore answers not found before it ever takes the lock.
    EXPECT_EQ(call("restore_desktop_oauth_panel"), not_found);
  });
}

}  // namespace
}  // namespace skivra::window
