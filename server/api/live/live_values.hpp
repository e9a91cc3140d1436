#pragma once
// What a live recorder sends, checked and brought into the store's shape,
// and the stream settings it is answered with. Pure functions: the routes
// (live_routes.cpp) turn a refusal text into a 1000 reply.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "store/meetings.hpp"

namespace skivra::server::api::live {

using Json = nlohmann::json;

// Bounds of what a recording may hold: a day of audio, as the decoder.
inline constexpr std::int64_t kLongestRecordingMs = std::int64_t{24} * 3600 * 1000;
inline constexpr std::size_t kMostSentences = 50000;
inline constexpr std::size_t kLongestSentence = 10000;  // characters
inline constexpr std::size_t kLongestSpeakerId = 64;
inline constexpr std::size_t kMostPartials = 64;
inline constexpr std::size_t kLongestTitle = 255;
inline constexpr std::size_t kMostSources = 8;

namespace text {
inline constexpr std::string_view kBadSentences =
    "\"sentences\" must be a list of at most 50000 sentences";
// Followed by the sentence's place in the list.
inline constexpr std::string_view kBadSentence =
    "Each sentence needs start_time <= end_time (whole milliseconds, 0 to 24 hours), a speaker_id "
    "of 1 to 64 characters and a text of 1 to 10000 characters; not so sentence ";
inline constexpr std::string_view kBadPartials =
    "\"partials\" must map at most 64 speaker ids to texts of at most 10000 characters";
inline constexpr std::string_view kBadDuration = "The duration must be 0 to 24 hours in seconds";
inline constexpr std::string_view kBadTitle = "The title must be at most 255 characters";
inline constexpr std::string_view kBadLanguage = "Unsupported language";
inline constexpr std::string_view kBadSources =
    "\"sources\" must be a list of at most 8 {source, label} texts";
inline constexpr std::string_view kBadCalendarEvent = "Invalid calendar event token";
inline constexpr std::string_view kBadStatus =
    "\"status\" must be \"stopped_by_user\" or \"duration_exceeded\"";
inline constexpr std::string_view kBadMimeType = "Invalid mime_type";
}  // namespace text

// The sentences of a saved transcript: every one well-formed, text trimmed.
base::Result<std::vector<store::Sentence>> read_sentences(const std::vector<Json>& sentences);
// Provisional captions by speaker: texts trimmed, empty ones left out.
base::Result<std::map<std::string, std::string>> read_partials(const Json& partials);
// Seconds (whole or not) to milliseconds, within a day.
base::Result<std::int64_t> duration_ms(double seconds);
// A title trimmed, of valid text and not too long.
base::Result<std::string> read_title(std::string_view title);
// A language code as the stream and the engines name them ("en", "zh-CN").
bool valid_language(std::string_view language);
// The recorder's sources as stored: [{source, label}].
base::Result<std::string> read_sources(const std::vector<Json>& sources);
bool valid_calendar_event_token(std::string_view token);
// "type/subtype" with optional parameters, printable ASCII.
bool valid_mime_type(std::string_view type);
bool valid_end_status(std::string_view status);

// The address of this server's speech stream, from the origin browsers use
// ("https://host" gives "wss://host/v1/listen").
std::string stream_url(std::string_view public_url);
// The `realtime` member of a start reply: where and how to stream.
Json stream_settings(std::string_view public_url, std::string_view stream_token,
                     std::string_view language);

}  // namespace skivra::server::api::live
