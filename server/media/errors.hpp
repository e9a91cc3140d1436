// Texts a failed decode hands back. They reach the person who uploaded the
// file (a job's failure reason, the command line), so they are plain and kept
// in one place.
#pragma once

#include <string_view>

namespace skivra::server::media::text {

inline constexpr std::string_view kUnreadable = "The file could not be read";
inline constexpr std::string_view kEmpty = "The file is empty";
inline constexpr std::string_view kNotMedia = "The file is not an audio or video file";
inline constexpr std::string_view kNoAudioTrack = "The file has no audio track";
inline constexpr std::string_view kUnsupportedCodec = "The file's audio format is not supported";
inline constexpr std::string_view kDamaged = "The file is damaged or incomplete";
inline constexpr std::string_view kTooLong = "The recording is longer than 24 hours";
inline constexpr std::string_view kTooSlow = "The file takes too long to decode";

}  // namespace skivra::server::media::text
