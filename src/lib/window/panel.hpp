// The compact sign-in panel: the main window itself, shrunk into the top-right
// corner of its monitor's work area and kept above other windows while the
// user signs in through the system browser.
#pragma once

#include <cstdint>

#include "lib/bridge/commands.hpp"
#include "lib/window/snapshot.hpp"
#include "shell/shell.hpp"

namespace skivra::window {

inline constexpr std::uint32_t kPanelWidth = 324;  // client area, logical pixels
inline constexpr std::uint32_t kPanelHeight = 482;
inline constexpr double kPanelMargin = 24;  // from the work area's top and right, logical pixels

// Logical to physical pixels, rounded to the nearest whole number (halves away
// from zero) and kept within the type's range.
std::int64_t to_physical(double logical, double scale_factor);
shell::Size to_physical(std::uint32_t width, std::uint32_t height, double scale_factor);

// Where the panel's outer frame goes on `monitor`'s work area, all in physical
// pixels; computed in 64 bits and clamped to the 32-bit signed range.
shell::Position panel_position(const shell::Monitor& monitor, shell::Size outer,
                               std::int64_t margin);

// true: the window became the panel; false: it already was one.
shell::Result<bool> show_oauth_panel(shell::App& app, SnapshotSlot& slot);
// true: the window was put back; false: it was not a panel.
shell::Result<bool> restore_oauth_panel(shell::App& app, SnapshotSlot& slot);

// What the window commands need: the running shell, known once the setup
// hook runs, and the snapshot slot.
struct WindowState {
  shell::App* app = nullptr;
  SnapshotSlot snapshot;
};

void register_window_commands(bridge::CommandRouter& router, WindowState& state);

}  // namespace skivra::window
