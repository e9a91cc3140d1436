#pragma once
// Checks of what the page sends about a transcript: corrected sentences and
// speaker names. Each refusal names what is wrong and where, so a client
// can tell which sentence it was.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "http/envelope.hpp"
#include "store/meetings.hpp"

namespace skivra::server::api::meeting {

// A three-hour meeting has about 5,000 sentences; ten times that is no
// transcript this server made.
inline constexpr std::size_t kMaxSentences = 50'000;
inline constexpr std::size_t kMaxSentenceCharacters = 5'000;
inline constexpr std::size_t kMaxAliasCharacters = 64;
inline constexpr std::string_view kUnknownSpeaker = "Unknown";

// A speaker id as transcripts carry them: "Unknown", or a number of at most
// nine digits.
bool valid_speaker_id(std::string_view id);

// The sentences of a corrected transcript: each an object with whole,
// non-negative `start_time` <= `end_time` (milliseconds), a valid
// `speaker_id` and a `text` of at most kMaxSentenceCharacters characters.
std::expected<std::vector<store::Sentence>, std::string> read_sentences(
    const std::vector<http::Json>& items);

}  // namespace skivra::server::api::meeting
