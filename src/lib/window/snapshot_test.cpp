/*
 * Tests save and restore against a headless main window. The tests check that every field makes
 * the round trip, the exact order of read and write calls, that full screen and maximized are
 * entered again last with full screen taking precedence, and that a second save or restore changes
 * nothing. They also check that each failing read or write step leaves the slot as the header
 * promises. arrange and disturb set up a distinctive user layout and a panel-like one, and clear
 * the call log so each test sees only the calls it is about.
 */
#include "lib/window/snapshot.hpp"

#include <gtest/gtest.h>

#include "lib/window/window_errors.hpp"
#include "lib/window/window_test_support.hpp"

namespace skivra::window {
namespace {

using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWindow;
using testing::with_main_window;

// A window the user has arranged: moved, resized, kept on top, not resizable.
void arrange(HeadlessWindow& w) {
  ASSERT_TRUE(w.set_outer_position({-40, 75}));
  ASSERT_TRUE(w.set_inner_size({1000, 700}));
  ASSERT_TRUE(w.set_always_on_top(true));
  ASSERT_TRUE(w.set_resizable(false));
  w.clear_calls();
}

// Something else changes the window, as the panel does.
void disturb(HeadlessWindow& w) {
  ASSERT_TRUE(w.set_outer_position({1500, 20}));
  ASSERT_TRUE(w.set_inner_size({324, 482}));
  ASSERT_TRUE(w.set_always_on_top(false));
  ASSERT_TRUE(w.set_resizable(true));
  w.clear_calls();
}

TEST(Snapshot, SaveReadsEveryFieldAndRestorePutsThemBack) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    arrange(w);
    SnapshotSlot slot;
    ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
    // Save reads exactly these six values and makes no change to the window.
    EXPECT_EQ(w.calls(),
              (std::vector<std::string>{"outer_position", "inner_size", "is_maximized",
                                        "is_fullscreen", "is_resizable", "is_always_on_top"}));
    // The fields run x, y, width, height, maximized, fullscreen, resizable, always_on_top,
    // matching what arrange set.
    EXPECT_EQ(*slot.with([](auto& s) { return s; }),
              (MainWindowSnapshot{-40, 75, 1000, 700, false, false, false, true}));
    disturb(w);
    ASSERT_EQ(restore_snapshot(b.app(), slot), true);
    // Neither state was saved, so no re-entering call follows the position; focus comes last.
    EXPECT_EQ(w.calls(),
              (std::vector<std::string>{"set_fullscreen", "set_maximized", "set_always_on_top",
                                        "set_resizable", "set_inner_size", "set_outer_position",
                                        "set_focus"}));
    EXPECT_EQ(*w.outer_position(), (shell::Position{-40, 75}));
    EXPECT_EQ(*w.inner_size(), (shell::Size{1000, 700}));
    EXPECT_TRUE(*w.is_always_on_top());
    EXPECT_FALSE(*w.is_resizable());
    EXPECT_TRUE(w.focused());
    EXPECT_EQ(*slot.with([](auto& s) { return s; }), std::nullopt);
  });
}

TEST(Snapshot, MaximizedWindowGetsItsGeometryBackBeforeItIsMaximizedAgain) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    arrange(w);
    ASSERT_TRUE(w.set_maximized(true));
    SnapshotSlot slot;
    ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
    ASSERT_TRUE(w.set_maximized(false));
    disturb(w);
    ASSERT_EQ(restore_snapshot(b.app(), slot), true);
    // set_maximized appears twice: first to leave the state, then to enter it again after the
    // geometry is back.
    EXPECT_EQ(w.calls(),
              (std::vector<std::string>{"set_fullscreen", "set_maximized", "set_always_on_top",
                                        "set_resizable", "set_inner_size", "set_outer_position",
                                        "set_maximized", "set_focus"}));
    EXPECT_TRUE(*w.is_maximized());
    EXPECT_FALSE(*w.is_fullscreen());
    EXPECT_EQ(*w.inner_size(), (shell::Size{1000, 700}));
  });
}

TEST(Snapshot, FullScreenWinsOverMaximized) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    ASSERT_TRUE(w.set_maximized(true));
    ASSERT_TRUE(w.set_fullscreen(true));
    SnapshotSlot slot;
    ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
    ASSERT_TRUE(w.set_fullscreen(false));
    ASSERT_TRUE(w.set_maximized(false));
    w.clear_calls();
    ASSERT_EQ(restore_snapshot(b.app(), slot), true);
    EXPECT_TRUE(*w.is_fullscreen());
    EXPECT_FALSE(*w.is_maximized());  // only un-maximized on the way, never re-entered
    // Index 6 is the first call after the six leaving and geometry steps, so the only re-entered
    // state is full screen.
    EXPECT_EQ(w.calls().at(6), "set_fullscreen");
  });
}

TEST(Snapshot, SecondSaveIsAlreadyHeldAndKeepsTheFirst) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    arrange(w);
    SnapshotSlot slot;
    ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
    disturb(w);
    // The second save reads nothing and keeps the first snapshot, which restore then uses.
    ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kAlreadyHeld);
    EXPECT_TRUE(w.calls().empty()) << "an already held snapshot reads nothing";
    ASSERT_EQ(restore_snapshot(b.app(), slot), true);
    EXPECT_EQ(*w.outer_position(), (shell::Position{-40, 75}));
  });
}

TEST(Snapshot, RestoreTwiceAnswersTrueThenFalseWithoutTouchingTheWindow) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    SnapshotSlot slot;
    // On an empty slot, restore answers false before touching the window.
    EXPECT_EQ(restore_snapshot(b.app(), slot), false);
    ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
    EXPECT_EQ(restore_snapshot(b.app(), slot), true);
    w.clear_calls();
    EXPECT_EQ(restore_snapshot(b.app(), slot), false);
    EXPECT_TRUE(w.calls().empty());
  });
}

TEST(Snapshot, EachFailedReadLeavesTheSlotEmptyAndARetrySucceeds) {
  // Each read fails in turn; the call log ends at that read, which shows that the later reads are
  // skipped.
  const std::vector<std::pair<std::string, std::string_view>> reads = {
      {"outer_position", kReadPosition}, {"inner_size", kReadSize},
      {"is_maximized", kReadMaximized},  {"is_fullscreen", kReadFullscreen},
      {"is_resizable", kReadResizable},  {"is_always_on_top", kReadAlwaysOnTop},
  };
  for (const auto& [operation, text] : reads) {
    SCOPED_TRACE(operation);
    with_main_window([&](HeadlessBackend& b, HeadlessWindow& w) {
      SnapshotSlot slot;
      w.fail(operation, "no reply");
      EXPECT_EQ(save_snapshot(b.app(), slot), std::unexpected(std::string(text) + "no reply"));
      EXPECT_EQ(w.calls().back(), operation) << "reading stops at the failed step";
      EXPECT_EQ(*slot.with([](auto& s) { return s; }), std::nullopt);
      w.fail(operation, "");
      EXPECT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
    });
  }
}

TEST(Snapshot, EachFailedRestoreStepKeepsTheSnapshotAndARetryStartsOver) {
  // set_fullscreen and set_maximized are called twice during a restore, so they are covered in the
  // next test instead.
  const std::vector<std::pair<std::string, std::string_view>> steps = {
      {"set_always_on_top", kRestoreAlwaysOnTop},
      {"set_resizable", kRestoreResizable},
      {"set_inner_size", kRestoreSize},
      {"set_outer_position", kRestorePosition},
      {"set_focus", kFocusMainWindow},
  };
  for (const auto& [operation, text] : steps) {
    SCOPED_TRACE(operation);
    with_main_window([&](HeadlessBackend& b, HeadlessWindow& w) {
      arrange(w);
      SnapshotSlot slot;
      ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
      disturb(w);
      w.fail(operation, "refused");
      EXPECT_EQ(restore_snapshot(b.app(), slot), std::unexpected(std::string(text) + "refused"));
      EXPECT_EQ(w.calls().back(), operation);
      EXPECT_NE(*slot.with([](auto& s) { return s; }), std::nullopt);
      w.fail(operation, "");
      w.clear_calls();
      EXPECT_EQ(restore_snapshot(b.app(), slot), true);
      // The retry runs the whole sequence from set_fullscreen again, not from the step that
      // failed.
      EXPECT_EQ(w.calls().front(), "set_fullscreen");
      EXPECT_EQ(*w.outer_position(), (shell::Position{-40, 75}));
      EXPECT_EQ(*slot.with([](auto& s) { return s; }), std::nullopt);
    });
  }
}

// Full screen and maximized are left first and entered again last; each
// direction fails with its own text and keeps the snapshot.
TEST(Snapshot, LeavingAndReenteringStatesFailWithTheirOwnTexts) {
  struct Case {
    bool fullscreen;
    bool maximized;
    std::string operation;
    int succeed_first;  // calls of `operation` that still succeed
    std::string_view text;
  };
  // succeed_first lets that many calls pass before the refusal: with 0 the leaving call fails,
  // with 1 the leaving call passes and the re-entering call fails.
  const std::vector<Case> cases = {
      {false, false, "set_fullscreen", 0, kExitFullscreen},
      {false, false, "set_maximized", 0, kUnmaximize},
      {true, true, "set_fullscreen", 1, kRestoreFullscreen},
      {false, true, "set_maximized", 1, kRestoreMaximized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    with_main_window([&](HeadlessBackend& b, HeadlessWindow& w) {
      ASSERT_TRUE(w.set_maximized(c.maximized));
      ASSERT_TRUE(w.set_fullscreen(c.fullscreen));
      SnapshotSlot slot;
      ASSERT_EQ(save_snapshot(b.app(), slot), SaveOutcome::kSaved);
      w.fail(c.operation, "denied", c.succeed_first);
      EXPECT_EQ(restore_snapshot(b.app(), slot), std::unexpected(std::string(c.text) + "denied"));
      EXPECT_NE(*slot.with([](auto& s) { return s; }), std::nullopt);
      w.fail(c.operation, "");
      EXPECT_EQ(restore_snapshot(b.app(), slot), true);
      EXPECT_EQ(*w.is_fullscreen(), c.fullscreen);
      // Maximized is expected only without full screen, because full screen takes precedence.
      EXPECT_EQ(*w.is_maximized(), c.maximized && !c.fullscreen);
    });
  }
}

TEST(Snapshot, MissingMainWindow) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow&) {
    // Both operations look the window up before they take the lock, so each answers not found.
    b.request_close("main");
    SnapshotSlot slot;
    EXPECT_EQ(save_snapshot(b.app(), slot), std::unexpected(std::string(kMainWindowNotFound)));
    EXPECT_EQ(restore_snapshot(b.app(), slot), std::unexpected(std::string(kMainWindowNotFound)));
  });
}

TEST(Snapshot, AFaultWhileHoldingTheLockPoisonsIt) {
  with_main_window([](HeadlessBackend& b, HeadlessWindow& w) {
    SnapshotSlot slot;
    // is_resizable throws inside the save's lock; from then on every save and restore answers
    // kLockPoisoned, even after the fault is lifted.
    w.raise("is_resizable", "backend fault");
    EXPECT_EQ(save_snapshot(b.app(), slot),
              std::unexpected(std::string(kStateFailed) + "backend fault"));
    w.raise("is_resizable", "");
    const auto poisoned = std::unexpected(std::string(kLockPoisoned));
    EXPECT_EQ(save_snapshot(b.app(), slot), poisoned);
    EXPECT_EQ(restore_snapshot(b.app(), slot), poisoned);
  });
}

}  // namespace
}  // namespace skivra::window
