#pragma once
// A transcript as the transcribe command prints it: JSON for programs, plain
// text for reading, SubRip (SRT) subtitles for players.

#include <optional>
#include <string>
#include <string_view>

#include "speech/transcribe.hpp"

namespace skivra::server::commands {

enum class TranscriptFormat { json, txt, srt };

// "json", "txt" or "srt".
std::optional<TranscriptFormat> transcript_format(std::string_view name);

// {"language", "duration_ms", "sentences": [{"start_time", "end_time",
// "speaker_id", "text"}]}, times in integer milliseconds.
std::string format_json(const speech::Transcript& transcript);
// One line per sentence: "[01:02:03] Speaker 1: Text." (start, whole seconds).
std::string format_txt(const speech::Transcript& transcript);
// Numbered cues "00:00:01,250 --> 00:00:03,900", "Speaker 1: Text.", blank line.
std::string format_srt(const speech::Transcript& transcript);

std::string format_transcript(const speech::Transcript& transcript, TranscriptFormat format);

}  // namespace skivra::server::commands
