#pragma once
// What the hosted transcription client says when it fails. Each text names
// the service so that a failed job tells the user where to look.

#include <string_view>

namespace skivra::server::speech::hosted {

inline constexpr std::string_view kTimedOut = "the speech service did not answer in time";
inline constexpr std::string_view kUnreachable = "the speech service cannot be reached: ";
inline constexpr std::string_view kAnswered = "the speech service answered ";
inline constexpr std::string_view kNotATranscript =
    "the speech service answered with something that is not a transcript";

}  // namespace skivra::server::speech::hosted
