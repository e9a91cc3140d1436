/*
 * Checks the sentences a client sends for a corrected transcript and turns them into
 * store::Sentence values. read_sentences checks the overall count first, then each item in order
 * with the helpers here, and stops at the first problem, naming it with the item's index.
 */
#include "api/meeting/transcript_input.hpp"

#include <limits>

namespace skivra::server::api::meeting {
namespace {

// Parsed JSON strings are valid UTF-8: every byte that does not continue a
// sequence starts a character.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not of the form 10xxxxxx, so a three-byte character adds one; the
  // limit is in characters, not bytes.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A whole number of milliseconds from 0 up.
std::optional<std::int64_t> milliseconds(const http::Json& value) {
  // Unsigned values above the int64 maximum are refused rather than wrapped; floats, strings, null
  // and negative integers all end in nullopt.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

// Gives messages such as "sentences[1]: text must be a string".
std::string at(std::size_t index, std::string_view problem) {
  return "sentences[" + std::to_string(index) + "]: " + std::string(problem);
}

}  // namespace

bool valid_speaker_id(std::string_view id) {
  if (id == kUnknownSpeaker) return true;
  // Apart from "Unknown", only 1 to 9 ASCII digits pass, so the empty string, a sign and ten
  // digits are refused, while leading zeros are kept.
  if (id.empty() || id.size() > 9) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::expected<std::vector<store::Sentence>, std::string> read_sentences(
    const std::vector<http::Json>& items) {
  // The count is checked before any item is read, so an oversized list is refused without walking
  // it.
  if (items.size() > kMaxSentences) {
    return std::unexpected("at most " + std::to_string(kMaxSentences) + " sentences");
  }
  std::vector<store::Sentence> sentences;
  sentences.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const http::Json& item = items[i];
    if (!item.is_object()) return std::unexpected(at(i, "must be an object"));
    // value() with a null default turns a missing key into null, which milliseconds() refuses.
    const auto start = milliseconds(item.value("start_time", http::Json()));
    const auto end = milliseconds(item.value("end_time", http::Json()));
    if (!start || !end) {
      return std::unexpected(at(i, "start_time and end_time must be whole milliseconds from 0"));
    }
    // Equal start and end are allowed, giving a zero-length sentence.
    if (*start > *end) return std::unexpected(at(i, "start_time must not be after end_time"));
    const http::Json speaker = item.value("speaker_id", http::Json());
    if (!speaker.is_string() || !valid_speaker_id(speaker.get_ref<const std::string&>())) {
      return std::unexpected(at(i, "speaker_id must be \"Unknown\" or a number"));
    }
    const http::Json text = item.value("text", http::Json());
    if (!text.is_string()) return std::unexpected(at(i, "text must be a string"));
    if (characters(text.get_ref<const std::string&>()) > kMaxSentenceCharacters) {
      return std::unexpected(
          at(i, "text must be at most " + std::to_string(kMaxSentenceCharacters) + " characters"));
    }
    // Values are copied as sent, with no trimming or other change to the text.
    sentences.push_back(
        store::Sentence{*start, *end, speaker.get<std::string>(), text.get<std::string>()});
  }
  return sentences;
}

}  // namespace skivra::server::api::meeting
