/*
 * Turns the main window into the sign-in panel and back again, and exposes both moves as router
 * commands. show_oauth_panel first saves a snapshot, then runs apply_layout, which picks a
 * monitor, converts the logical panel size and margin to physical pixels and makes a fixed
 * sequence of window calls. Any layout failure restores the snapshot. restore_oauth_panel only
 * passes the call on to restore_snapshot. The geometry helpers round, clamp and bound their
 * values, so extreme scales or monitor coordinates saturate instead of overflowing, and both
 * commands share one WindowState whose app pointer must be set before they can act.
 */
#include "lib/window/panel.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "lib/app/config.hpp"
#include "lib/window/window_errors.hpp"

namespace skivra::window {
namespace {

// NaN becomes 0 and values out of range saturate at the type's limits; the comparison is done in
// double before the cast because casting an unrepresentable double is undefined. For std::uint32_t
// the minimum is 0, so negative values give 0.
template <class Int>
Int clamp_to(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  // For int64 the maximum converts to 2^63 in double, one past the real maximum, so >= is what
  // keeps exactly 2^63 away from the cast.
  if (value >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

// Saturates a 64-bit coordinate into the 32-bit signed range that window positions use.
std::int32_t clamp32(std::int64_t value) {
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value < low ? low : value > high ? high : value);
}

// The error text is the fixed step text followed directly by the backend's cause, with no
// separator, which is the form the tests compare against.
shell::Status fail_with(std::string_view text, const std::string& cause) {
  return std::unexpected(std::string(text) + cause);
}

// The monitor the window is on, else the primary one. Chosen before the
// window changes, so the panel lands where the user was looking.
shell::Result<shell::Monitor> choose_monitor(shell::App& app, const shell::Window& window) {
  // A failed query is an error, but a successful answer of "no monitor" falls back to the primary
  // one; kNoMonitor comes back only when there is no primary either.
  auto current = window.current_monitor();
  if (!current) return std::unexpected(std::string(kReadCurrentMonitor) + current.error());
  if (*current) return **current;
  if (auto primary = app.primary_monitor()) return *primary;
  return std::unexpected(std::string(kNoMonitor));
}

shell::Status apply_layout(shell::App& app, shell::Window& window) {
  // The monitor is read before any window call, so a failure here leaves the window untouched.
  auto monitor = choose_monitor(app, window);
  if (!monitor) return std::unexpected(monitor.error());
  // The margin follows the monitor's scale, not the window's: at scale 1.5 it is 24 * 1.5 = 36.
  const std::int64_t margin = to_physical(kPanelMargin, monitor->scale_factor);

  // Full screen and maximized are left first, so that the size and position calls act on a normal
  // window.
  if (auto r = window.set_fullscreen(false); !r) return fail_with(kExitFullscreen, r.error());
  if (auto r = window.set_maximized(false); !r) return fail_with(kUnmaximize, r.error());
  if (auto r = window.set_resizable(false); !r) return fail_with(kLockPanelSize, r.error());
  // The client size is logical: it follows the window's own scale.
  auto scale = window.scale_factor();
  if (!scale) return fail_with(kResizePanel, scale.error());
  // At the window's scale 1.5 the 324x482 client area becomes 486x723.
  if (auto r = window.set_inner_size(to_physical(kPanelWidth, kPanelHeight, *scale)); !r) {
    return fail_with(kResizePanel, r.error());
  }
  // The outer size is read after the resize and includes the frame, so the frame's right edge, not
  // the client's, sits one margin inside the work area.
  auto outer = window.outer_size();
  if (!outer) return fail_with(kReadPanelSize, outer.error());
  if (auto r = window.set_outer_position(panel_position(*monitor, *outer, margin)); !r) {
    return fail_with(kPositionPanel, r.error());
  }
  if (auto r = window.set_always_on_top(true); !r) return fail_with(kPanelOnTop, r.error());
  if (auto r = window.show(); !r) return fail_with(kShowPanel, r.error());
  if (auto r = window.set_focus(); !r) return fail_with(kFocusPanel, r.error());
  return {};
}

}  // namespace

// std::round rounds halves away from zero, so 0.5 gives 1, 2.5 gives 3 and -0.5 gives -1.
std::int64_t to_physical(double logical, double scale_factor) {
  return clamp_to<std::int64_t>(std::round(logical * scale_factor));
}

// The products are computed in double, so a large scale cannot overflow before clamping; at 1e12
// both sides saturate at the uint32 maximum.
shell::Size to_physical(std::uint32_t width, std::uint32_t height, double scale_factor) {
  return {clamp_to<std::uint32_t>(std::round(width * scale_factor)),
          clamp_to<std::uint32_t>(std::round(height * scale_factor))};
}

shell::Position panel_position(const shell::Monitor& monitor, shell::Size outer,
                               std::int64_t margin) {
  // Each term fits easily in 64 bits; only a margin near the 64-bit edge
  // could overflow, so it is bounded first.
  constexpr std::int64_t bound = std::int64_t{1} << 40;
  // With the margin bounded to 2^40, every sum below stays well inside 64 bits; the result is
  // clamped to 32 bits afterwards anyway, so a huge margin still ends at the 32-bit edges.
  margin = margin < -bound ? -bound : margin > bound ? bound : margin;
  const std::int64_t left = monitor.work_position.x;
  const std::int64_t top = monitor.work_position.y;
  // For example, a work area from 0 to 1920 wide, an outer width of 500 and a margin of 36 give x
  // = 1920 - 536 = 1384.
  const std::int64_t x =
      left + std::int64_t{monitor.work_size.width} - (std::int64_t{outer.width} + margin);
  return {clamp32(x), clamp32(top + margin)};
}

shell::Result<bool> show_oauth_panel(shell::App& app, SnapshotSlot& slot) {
  // Saving comes first: kAlreadyHeld means the window already is, or is becoming, the panel, so it
  // is left where it is and the answer is false.
  auto saved = save_snapshot(app, slot);
  if (!saved) return std::unexpected(saved.error());
  if (*saved == SaveOutcome::kAlreadyHeld) return false;
  // The window is looked up again after the save; if it is gone by then, the answer is not found.
  shell::Window* window = app.window(app::kMainWindow);
  if (window == nullptr) return std::unexpected(std::string(kMainWindowNotFound));
  if (auto laid_out = apply_layout(app, *window); !laid_out) {
    // Never leave the window half-way: put it back; that outcome is secondary.
    (void)restore_snapshot(app, slot);
    return std::unexpected(laid_out.error());
  }
  return true;
}

shell::Result<bool> restore_oauth_panel(shell::App& app, SnapshotSlot& slot) {
  return restore_snapshot(app, slot);
}

void register_window_commands(bridge::CommandRouter& router, WindowState& state) {
  // body wraps a show or restore function as a router handler that ignores its JSON argument.
  // state is captured by reference, so it must outlive the router, and its app pointer may be set
  // after registration.
  const auto body = [&state](shell::Result<bool> (*command)(shell::App&, SnapshotSlot&)) {
    return [&state, command](const shell::Json&) -> shell::Result<shell::Json> {
      // Until the setup hook sets app, both commands answer main window not found.
      if (state.app == nullptr) return std::unexpected(std::string(kMainWindowNotFound));
      auto done = command(*state.app, state.snapshot);
      if (!done) return std::unexpected(done.error());
      // The bool result goes back to the caller as JSON true or false.
      return *done;
    };
  };
  router.on("show_desktop_oauth_panel", body(show_oauth_panel));
  router.on("restore_desktop_oauth_panel", body(restore_oauth_panel));
}

}  // namespace skivra::window
