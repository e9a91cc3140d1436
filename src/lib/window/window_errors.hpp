// Texts the front end receives when the window snapshot or the sign-in panel
// fails. Where a text ends in ": " the cause follows directly.
#pragma once

#include <string_view>

namespace skivra::window {

inline constexpr std::string_view kMainWindowNotFound = "Main window not found";
inline constexpr std::string_view kLockPoisoned = "Main window state lock poisoned";

// Reading the snapshot, in reading order.
inline constexpr std::string_view kReadPosition = "Failed to read main window position: ";
inline constexpr std::string_view kReadSize = "Failed to read main window size: ";
inline constexpr std::string_view kReadMaximized = "Failed to read maximized state: ";
inline constexpr std::string_view kReadFullscreen = "Failed to read fullscreen state: ";
inline constexpr std::string_view kReadResizable = "Failed to read resizable state: ";
inline constexpr std::string_view kReadAlwaysOnTop = "Failed to read always-on-top state: ";

// Putting the snapshot back, in applying order.
inline constexpr std::string_view kExitFullscreen = "Failed to exit fullscreen: ";
inline constexpr std::string_view kUnmaximize = "Failed to unmaximize main window: ";
inline constexpr std::string_view kRestoreAlwaysOnTop = "Failed to restore always-on-top state: ";
inline constexpr std::string_view kRestoreResizable = "Failed to restore resizable state: ";
inline constexpr std::string_view kRestoreSize = "Failed to restore main window size: ";
inline constexpr std::string_view kRestorePosition = "Failed to restore main window position: ";
inline constexpr std::string_view kRestoreFullscreen = "Failed to restore fullscreen state: ";
inline constexpr std::string_view kRestoreMaximized = "Failed to restore maximized state: ";
inline constexpr std::string_view kFocusMainWindow = "Failed to focus main window: ";

// A holder of the state lock failed by an exception; the slot is poisoned
// from then on and this text names the failure itself.
inline constexpr std::string_view kStateFailed = "Main window state update failed: ";

// The sign-in panel layout, in step order.
inline constexpr std::string_view kReadCurrentMonitor = "Failed to read current monitor: ";
inline constexpr std::string_view kNoMonitor = "No monitor is available";
inline constexpr std::string_view kLockPanelSize = "Failed to lock OAuth panel size: ";
inline constexpr std::string_view kResizePanel = "Failed to resize OAuth panel: ";
inline constexpr std::string_view kReadPanelSize = "Failed to read OAuth panel size: ";
inline constexpr std::string_view kPositionPanel = "Failed to position OAuth panel: ";
inline constexpr std::string_view kPanelOnTop = "Failed to keep OAuth panel on top: ";
inline constexpr std::string_view kShowPanel = "Failed to show OAuth panel: ";
inline constexpr std::string_view kFocusPanel = "Failed to focus OAuth panel: ";

}  // namespace skivra::window
