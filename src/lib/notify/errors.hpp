// Texts and names the front end matches for meeting reminders and links.
#pragma once

#include <string_view>

namespace skivra::notify {

inline constexpr std::string_view kShowFailed = "Failed to show calendar notification: ";
inline constexpr std::string_view kUnsupportedMeetingScheme =
    "Unsupported calendar meeting URL scheme";
inline constexpr std::string_view kOpenMeetingFailed = "Failed to open calendar meeting URL: ";

inline constexpr std::string_view kActionEvent = "calendar-notification-action";
// Reported for a click on the notification's body, and the action that
// brings the main window to the front.
inline constexpr std::string_view kStartRecording = "start-recording";

// The pages' notification commands ("plugin:notification|<command>").
inline constexpr std::string_view kNotificationArea = "notification";
inline constexpr std::string_view kNotifyRejection =
    "invalid args `options` for command `notify`: ";
inline constexpr std::string_view kNotifyFailed = "Failed to show notification: ";
inline constexpr std::string_view kPermissionGranted = "granted";
inline constexpr std::string_view kPermissionDenied = "denied";

}  // namespace skivra::notify
