// Texts the sign-in commands reject with. The front end matches "cancel" in
// them, so they stay exactly as written.
#pragma once

#include <string_view>

namespace skivra::auth {

// Complete texts returned as they are, with nothing appended.
inline constexpr std::string_view kAlreadyInProgress =
    "Google authorization is already in progress";
inline constexpr std::string_view kLockPoisoned = "Google authorization session lock poisoned";
// The only text here that contains "cancel", so it is the one the front end can tell apart;
// rewording it changes that behaviour.
inline constexpr std::string_view kCancelled = "OAuth authorization was cancelled";

// Texts ending in ": " are prefixes to which the underlying cause is appended, so the trailing
// space matters.
inline constexpr std::string_view kBindFailed = "Failed to bind port: ";
inline constexpr std::string_view kPortFailed = "Failed to get port: ";
inline constexpr std::string_view kOpenBrowserFailed = "Failed to open browser: ";
inline constexpr std::string_view kNonblockingFailed = "Failed to set nonblocking: ";
inline constexpr std::string_view kAcceptFailed = "Failed to accept connection: ";
inline constexpr std::string_view kReadFailed = "Failed to read request: ";
inline constexpr std::string_view kSendFailed = "Failed to send response: ";
inline constexpr std::string_view kOAuthFailed = "OAuth authorization failed: ";
// Complete texts for a callback without a code or with a state that does not match.
inline constexpr std::string_view kNoCode = "No authorization code in callback";
inline constexpr std::string_view kStateMismatch = "OAuth authorization state mismatch";
inline constexpr std::string_view kGoogleTaskFailed = "Google authorization task failed: ";

// The desktop flow's texts follow the same rule: those ending in ": " take the cause after them.
inline constexpr std::string_view kSerializeStateFailed =
    "Failed to serialize desktop authorization state: ";
inline constexpr std::string_view kDesktopFailed = "Desktop authorization failed: ";
inline constexpr std::string_view kDisconnected = "Desktop authorization callback was disconnected";
inline constexpr std::string_view kNoDesktopCode = "No desktop authorization code in callback";
inline constexpr std::string_view kDesktopTaskFailed = "Desktop authorization task failed: ";

// Also a prefix; the reason the window could not be focused follows it.
inline constexpr std::string_view kFocusFailed =
    "Failed to focus main window after OAuth callback: ";

}  // namespace skivra::auth
