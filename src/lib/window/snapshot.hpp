// The record of how the main window looked before it became the sign-in
// panel, and the two operations that take it from the window and put it back.
// Memory only: a new process starts with the configured window.
#pragma once

#include <cstdint>
#include <optional>

#include "base/slot.hpp"
#include "shell/shell.hpp"

namespace skivra::window {

struct MainWindowSnapshot {
  std::int32_t x = 0;  // outer frame, physical pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;  // client area, physical pixels
  std::uint32_t height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool resizable = true;
  bool always_on_top = false;
  bool operator==(const MainWindowSnapshot&) const = default;
};

// Empty: the window is normal. Holding a snapshot: it is, or is becoming, the panel.
using SnapshotSlot = base::Slot<std::optional<MainWindowSnapshot>>;

enum class SaveOutcome { kSaved, kAlreadyHeld };

// Reads the window "main" into the slot unless a snapshot is already held.
// The lock is held during the reads; a failed read leaves the slot empty.
shell::Result<SaveOutcome> save_snapshot(shell::App& app, SnapshotSlot& slot);

// Puts the held snapshot back on the window "main" and empties the slot.
// False when there was none. A failed step keeps the snapshot for a retry.
shell::Result<bool> restore_snapshot(shell::App& app, SnapshotSlot& slot);

}  // namespace skivra::window
