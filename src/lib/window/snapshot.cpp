/*
 * Records the main window's outer position, client size and four state flags in a locked slot, and
 * puts them back later. save_snapshot reads the window while the slot's lock is held and stores
 * the result only when every read succeeded. restore_snapshot copies the snapshot out under the
 * lock, applies it with the lock released, and clears the slot only after every step succeeded.
 * Both go through locked, which turns a poisoned lock, or an exception thrown while the lock is
 * held, into an error text.
 */
#include "lib/window/snapshot.hpp"

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/app/config.hpp"
#include "lib/window/window_errors.hpp"

namespace skivra::window {
namespace {

std::string with_cause(std::string_view text, const std::string& cause) {
  return std::string(text) + cause;
}

// Runs `fn` under the state lock. A poisoned lock, or an exception that
// poisons it now, comes back as an error text instead of leaving the module.
template <class Fn>
auto locked(SnapshotSlot& slot, Fn&& fn)
    -> shell::Result<decltype(fn(std::declval<std::optional<MainWindowSnapshot>&>()))> {
  try {
    auto result = slot.with(std::forward<Fn>(fn));
    // An empty result from slot.with is taken as a poisoned lock.
    if (!result) return std::unexpected(std::string(kLockPoisoned));
    // A void callback, such as the clear step, gives an empty success; any other callback passes
    // its value through, which for a save is itself a Result.
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return {};
    } else {
      return std::move(*result);
    }
  } catch (const std::exception& e) {
    return std::unexpected(with_cause(kStateFailed, e.what()));
  } catch (...) {
    return std::unexpected(with_cause(kStateFailed, "unknown error"));
  }
}

// All six reads happen before any field is written, in the order the tests check; the first
// failure returns with its own text, so a partial snapshot is never produced.
shell::Result<MainWindowSnapshot> read_window(const shell::Window& window) {
  MainWindowSnapshot snapshot;
  auto position = window.outer_position();
  if (!position) return std::unexpected(with_cause(kReadPosition, position.error()));
  auto size = window.inner_size();
  if (!size) return std::unexpected(with_cause(kReadSize, size.error()));
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(with_cause(kReadMaximized, maximized.error()));
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return std::unexpected(with_cause(kReadFullscreen, fullscreen.error()));
  auto resizable = window.is_resizable();
  if (!resizable) return std::unexpected(with_cause(kReadResizable, resizable.error()));
  auto on_top = window.is_always_on_top();
  if (!on_top) return std::unexpected(with_cause(kReadAlwaysOnTop, on_top.error()));
  snapshot.x = position->x;
  snapshot.y = position->y;
  snapshot.width = size->width;
  snapshot.height = size->height;
  snapshot.maximized = *maximized;
  snapshot.fullscreen = *fullscreen;
  snapshot.resizable = *resizable;
  snapshot.always_on_top = *on_top;
  return snapshot;
}

shell::Status step(shell::Status done, std::string_view failure_text) {
  if (!done) return std::unexpected(with_cause(failure_text, done.error()));
  return {};
}

// Normal geometry goes onto a normal window; full screen or maximized is
// entered again only afterwards, so leaving it later returns to that geometry.
shell::Status apply(shell::Window& window, const MainWindowSnapshot& s) {
  // Each step stops at the first failure and leaves the window partly restored; the caller keeps
  // the snapshot, and a retry starts again from the top.
  if (auto r = step(window.set_fullscreen(false), kExitFullscreen); !r) return r;
  if (auto r = step(window.set_maximized(false), kUnmaximize); !r) return r;
  if (auto r = step(window.set_always_on_top(s.always_on_top), kRestoreAlwaysOnTop); !r) return r;
  if (auto r = step(window.set_resizable(s.resizable), kRestoreResizable); !r) return r;
  if (auto r = step(window.set_inner_size({s.width, s.height}), kRestoreSize); !r) return r;
  if (auto r = step(window.set_outer_position({s.x, s.y}), kRestorePosition); !r) return r;
  // Full screen is checked first, so a window that was both full screen and maximized comes back
  // full screen only.
  if (s.fullscreen) {
    if (auto r = step(window.set_fullscreen(true), kRestoreFullscreen); !r) return r;
  } else if (s.maximized) {
    if (auto r = step(window.set_maximized(true), kRestoreMaximized); !r) return r;
  }
  return step(window.set_focus(), kFocusMainWindow);
}

}  // namespace

shell::Result<SaveOutcome> save_snapshot(shell::App& app, SnapshotSlot& slot) {
  shell::Window* window = app.window(app::kMainWindow);
  if (window == nullptr) return std::unexpected(std::string(kMainWindowNotFound));
  // The check and the read run under one lock, so two concurrent saves cannot both read and store.
  auto outcome =
      locked(slot, [window](std::optional<MainWindowSnapshot>& held) -> shell::Result<SaveOutcome> {
        // A held snapshot is never overwritten, so it keeps describing the window from before the
        // panel.
        if (held) return SaveOutcome::kAlreadyHeld;
        auto read = read_window(*window);
        if (!read) return std::unexpected(read.error());
        held = *read;
        return SaveOutcome::kSaved;
      });
  if (!outcome) return std::unexpected(outcome.error());
  return *outcome;
}

shell::Result<bool> restore_snapshot(shell::App& app, SnapshotSlot& slot) {
  shell::Window* window = app.window(app::kMainWindow);
  if (window == nullptr) return std::unexpected(std::string(kMainWindowNotFound));
  // The snapshot is copied out, so apply works on the copy while other callers can still take the
  // lock.
  auto held = locked(slot, [](std::optional<MainWindowSnapshot>& s) { return s; });
  if (!held) return std::unexpected(held.error());
  if (!*held) return false;
  // The lock is not held while the window changes.
  if (auto applied = apply(*window, **held); !applied) return std::unexpected(applied.error());
  // The slot is cleared only after apply succeeded; a failure above returns early and leaves the
  // snapshot for a retry.
  auto cleared = locked(slot, [](std::optional<MainWindowSnapshot>& s) { s.reset(); });
  if (!cleared) return std::unexpected(cleared.error());
  return true;
}

}  // namespace skivra::window
