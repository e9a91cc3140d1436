/*
 * Turns a speech::Transcript into text in one of three formats, chosen by name. The JSON form
 * keeps times as integer milliseconds. The text and SRT forms render times as clock times through
 * one shared split into hours, minutes, seconds and milliseconds. Both label each sentence with
 * its speaker in the same way.
 */
#include "commands/transcript_formats.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace skivra::server::commands {
namespace {

struct ClockTime {
  std::int64_t hours;
  std::int64_t minutes;
  std::int64_t seconds;
  std::int64_t millis;
};

// Negative times are clamped to zero, and hours are not wrapped at 24. For example, 62 500 ms
// gives 0 h 1 min 2 s 500 ms, and 360 000 001 ms gives 100 h 0 min 0 s 1 ms.
ClockTime clock_time(std::int64_t ms) {
  ms = std::max<std::int64_t>(ms, 0);
  return {ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000};
}

// Hours take as many digits as they need, at least two.
std::string hms(std::int64_t ms) {
  const ClockTime t = clock_time(ms);
  // Any int64 millisecond count gives at most 13 hour digits, so the text is at most 20 characters
  // and fits well within 48 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(t.hours),
                static_cast<long long>(t.minutes), static_cast<long long>(t.seconds));
  return text;
}

std::string srt_time(std::int64_t ms) {
  // millis is always 0 to 999 after clamping, so ",%03lld" needs four characters plus the
  // terminator.
  char millis[8];
  std::snprintf(millis, sizeof millis, ",%03lld", static_cast<long long>(clock_time(ms).millis));
  return hms(ms) + millis;
}

std::string speaker_line(const speech::Sentence& sentence) {
  return "Speaker " + sentence.speaker_id + ": " + sentence.text;
}

}  // namespace

std::optional<TranscriptFormat> transcript_format(std::string_view name) {
  if (name == "json") return TranscriptFormat::json;
  if (name == "txt") return TranscriptFormat::txt;
  if (name == "srt") return TranscriptFormat::srt;
  return std::nullopt;
}

std::string format_json(const speech::Transcript& transcript) {
  nlohmann::json sentences = nlohmann::json::array();
  for (const speech::Sentence& sentence : transcript.sentences) {
    sentences.push_back({{"start_time", sentence.start_ms},
                         {"end_time", sentence.end_ms},
                         {"speaker_id", sentence.speaker_id},
                         {"text", sentence.text}});
  }
  const nlohmann::json document = {{"language", transcript.language},
                                   {"duration_ms", transcript.duration_ms},
                                   {"sentences", std::move(sentences)}};
  // Indented by two and ended with a newline, so the printed output ends with a line break. The
  // library escapes quotes and backslashes inside the text.
  return document.dump(2) + "\n";
}

std::string format_txt(const speech::Transcript& transcript) {
  std::string text;
  for (const speech::Sentence& sentence : transcript.sentences) {
    text += "[" + hms(sentence.start_ms) + "] " + speaker_line(sentence) + "\n";
  }
  return text;
}

std::string format_srt(const speech::Transcript& transcript) {
  std::string text;
  std::size_t number = 0;
  for (const speech::Sentence& sentence : transcript.sentences) {
    // Cues are numbered from 1, and each one, including the last, ends with a blank line.
    text += std::to_string(++number) + "\n" + srt_time(sentence.start_ms) + " --> " +
            srt_time(sentence.end_ms) + "\n" + speaker_line(sentence) + "\n\n";
  }
  return text;
}

std::string format_transcript(const speech::Transcript& transcript, TranscriptFormat format) {
  switch (format) {
    case TranscriptFormat::json:
      return format_json(transcript);
    case TranscriptFormat::txt:
      return format_txt(transcript);
    case TranscriptFormat::srt:
      return format_srt(transcript);
  }
  // Reached only if format holds a value outside the three enumerators. The result is then empty
  // text.
  return {};
}

}  // namespace skivra::server::commands
