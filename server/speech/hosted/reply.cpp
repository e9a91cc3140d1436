/*
 * Turns a transcription reply body into words with absolute times, and a reply outside 2xx into
 * error text. parse_transcript reads the segments first, each with a confidence from its mean log
 * probability. If the reply has a words list, each word takes the confidence of the segment
 * holding its start; without one, each segment's text is spread over its time by letter count. A
 * single malformed word or segment rejects the whole reply with kNotATranscript.
 */
#include "speech/hosted/reply.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http/outbound.hpp"
#include "speech/hosted/errors.hpp"

namespace skivra::server::speech::hosted {
namespace {

using Json = nlohmann::json;

// Words carry no confidence in this contract; segments carry the mean log
// probability of their tokens. Without it a word counts as fairly sure.
constexpr float kUnknownConfidence = 0.9F;

struct Segment {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  float confidence = kUnknownConfidence;
};

// Only non-negative numbers count as times, so "zero" and -1 both fail.
bool is_time(const Json& value) { return value.is_number() && value.get<double>() >= 0.0; }

// Rounds to the nearest millisecond: 0.5 s gives 500 and 1.0006 s gives 1001.
std::int64_t to_ms(const Json& seconds) { return std::llround(seconds.get<double>() * 1000.0); }

// Strips spaces, tabs and line ends from both ends, and gives an empty string for all-whitespace
// text, which read_words then drops.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// A missing or non-array list gives no segments rather than an error, but a single bad item fails
// the whole reply.
base::Result<std::vector<Segment>> read_segments(const Json& list, std::int64_t offset_ms) {
  std::vector<Segment> segments;
  if (!list.is_array()) return segments;
  for (const Json& item : list) {
    if (!item.is_object() || !is_time(item.value("start", Json())) ||
        !is_time(item.value("end", Json()))) {
      return std::unexpected(std::string(kNotATranscript));
    }
    Segment segment{.start_ms = offset_ms + to_ms(item["start"]),
                    .end_ms = offset_ms + to_ms(item["end"]),
                    .text = item.value("text", Json()).is_string() ? item["text"].get<std::string>()
                                                                   : std::string()};
    // A segment whose end comes before its start gets zero length, which keeps the spans in
    // words_of_segments non-negative.
    segment.end_ms = std::max(segment.end_ms, segment.start_ms);
    // exp turns avg_logprob into a probability, so -0.25 gives about 0.779, and clamp caps a
    // positive log probability at 1.
    if (const Json& logprob = item.value("avg_logprob", Json()); logprob.is_number()) {
      segment.confidence =
          static_cast<float>(std::clamp(std::exp(logprob.get<double>()), 0.0, 1.0));
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

// Returns the confidence of the first segment whose half-open range holds `ms`; a zero-length
// segment holds nothing, and an uncovered time gets kUnknownConfidence. Words and segments carry
// the same offset, so the comparison holds in any piece.
float confidence_at(const std::vector<Segment>& segments, std::int64_t ms) {
  for (const auto& segment : segments) {
    if (ms >= segment.start_ms && ms < segment.end_ms) return segment.confidence;
  }
  return kUnknownConfidence;
}

// Each item is checked before it is trimmed, so a whitespace-only word is dropped only when its
// times are valid.
base::Result<std::vector<Word>> read_words(const Json& list, std::int64_t offset_ms,
                                           const std::vector<Segment>& segments) {
  std::vector<Word> words;
  for (const Json& item : list) {
    if (!item.is_object() || !item.value("word", Json()).is_string() ||
        !is_time(item.value("start", Json())) || !is_time(item.value("end", Json()))) {
      return std::unexpected(std::string(kNotATranscript));
    }
    Word word{.text = trimmed(item["word"].get<std::string>()),
              .start_ms = offset_ms + to_ms(item["start"]),
              .end_ms = offset_ms + to_ms(item["end"]),
              .confidence = 0.0F};
    if (word.text.empty()) continue;
    word.end_ms = std::max(word.end_ms, word.start_ms);
    word.confidence = confidence_at(segments, word.start_ms);
    words.push_back(std::move(word));
  }
  return words;
}

// Splits the text on whitespace and shares the segment's time out by letters. Empty text yields no
// pieces, so a letter count of zero is never divided by.
std::vector<Word> words_of_segments(const std::vector<Segment>& segments) {
  std::vector<Word> words;
  for (const auto& segment : segments) {
    std::vector<std::string> pieces;
    std::istringstream stream(segment.text);
    std::size_t letters = 0;
    for (std::string piece; stream >> piece;) {
      letters += piece.size();
      pieces.push_back(std::move(piece));
    }
    const auto span = segment.end_ms - segment.start_ms;
    std::size_t before = 0;
    for (auto& piece : pieces) {
      // Multiplying before dividing keeps integer precision; each start equals the previous word's
      // end, and the last word ends exactly at end_ms because `before` then equals `letters`.
      const auto start = segment.start_ms + static_cast<std::int64_t>(span * before / letters);
      before += piece.size();
      const auto end = segment.start_ms + static_cast<std::int64_t>(span * before / letters);
      words.push_back({.text = std::move(piece),
                       .start_ms = start,
                       .end_ms = end,
                       .confidence = segment.confidence});
    }
  }
  return words;
}

}  // namespace

base::Result<Transcript> parse_transcript(std::string_view body, std::int64_t offset_ms) {
  // The null callback and `false` turn off exceptions, so bad JSON comes back as a discarded value
  // instead of throwing.
  const Json reply = Json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object())
    return std::unexpected(std::string(kNotATranscript));
  // Segments are read even when words are present, because words take their confidence from them.
  auto segments = read_segments(reply.value("segments", Json()), offset_ms);
  if (!segments) return std::unexpected(segments.error());
  Transcript transcript;
  if (const Json& language = reply.value("language", Json()); language.is_string()) {
    transcript.language = language.get<std::string>();
  }
  if (const Json& words = reply.value("words", Json()); words.is_array()) {
    auto read = read_words(words, offset_ms, *segments);
    if (!read) return std::unexpected(read.error());
    transcript.words = std::move(*read);
  } else if (reply.contains("segments")) {
    transcript.words = words_of_segments(*segments);
  } else if (const Json& text = reply.value("text", Json());
             !text.is_string() || !trimmed(text.get<std::string>()).empty()) {
    // Text without times cannot be placed in the recording.
    return std::unexpected(std::string(kNotATranscript));
  }
  // A transcript with no words is returned only when a words array or segments key gave none, or
  // the text is empty or whitespace: {"text":" "} is an empty transcript, but {} fails because its
  // text is not a string.
  return transcript;
}

// Produces kAnswered plus the status, then ": " and the message http::error_message finds, if it
// finds one; a 413 with an HTML page gives the status alone.
std::string failure_text(unsigned status, std::string_view body) {
  std::string text = std::string(kAnswered) + std::to_string(status);
  if (const std::string message = http::error_message(body); !message.empty()) {
    return text + ": " + message;
  }
  return text;
}

}  // namespace skivra::server::speech::hosted
