#pragma once
// What the language-model client says when it fails. Each text names the
// service so that a failed job tells the user where to look; none carries
// the key.

#include <string_view>

namespace skivra::server::llm {

inline constexpr std::string_view kNoConnection =
    "the language model service did not accept the connection in time";
inline constexpr std::string_view kStalled =
    "the language model service stopped sending its answer";
inline constexpr std::string_view kUnreachable = "the language model service cannot be reached: ";
inline constexpr std::string_view kAnswered = "the language model service answered ";
inline constexpr std::string_view kNotAStream =
    "the language model service answered with something that is not a chat stream";
inline constexpr std::string_view kBrokeOff = "the language model's answer broke off";
inline constexpr std::string_view kEventTooLong =
    "the language model service sent an event longer than allowed";
inline constexpr std::string_view kToolArgumentsNotJson =
    "the language model called a tool with arguments that are not a JSON object";
inline constexpr std::string_view kReportedError = "the language model service reported: ";
inline constexpr std::string_view kGaveUp = " (gave up after ";

}  // namespace skivra::server::llm
