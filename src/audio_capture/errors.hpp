// Texts that leave the capture engine: command errors the front end matches and
// the log lines people grep for. Kept in one place so they stay exact.
#pragma once

#include <string_view>

namespace skivra::audio_capture::text {

// Command errors.
inline constexpr std::string_view kAlreadyRunning = "Audio capture already running";
inline constexpr std::string_view kUnsupportedSource = "Unsupported audio capture source: ";
inline constexpr std::string_view kMuteLockPoisoned = "Audio mute state lock poisoned";

// Source failures shared by every backend.
inline constexpr std::string_view kNoMicrophone = "No microphone found";

// Log lines: prefix, then one of the labels, then the error.
inline constexpr std::string_view kLogPrefix = "[AudioCapture] ";
inline constexpr std::string_view kSystemCaptureError = "系统音频捕获错误: ";
inline constexpr std::string_view kMicrophoneCaptureError = "麦克风捕获错误: ";
inline constexpr std::string_view kMicrophoneStreamError = "麦克风错误: ";
inline constexpr std::string_view kEmitFailed = "发送音频事件失败: ";

}  // namespace skivra::audio_capture::text
