/*
 * Pins the exact text of each format on a fixed two-speaker transcript, and checks clock times at
 * their edges and the empty transcript. The second sentence contains quotes and a backslash. The
 * JSON test shows they survive a parse round trip, while SRT and text print them unchanged.
 */
#include "commands/transcript_formats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace skivra::server::commands {
namespace {

// Builds a sentence with no words, since the formats read only its text, times and speaker.
speech::Sentence sentence(std::int64_t start_ms, std::int64_t end_ms, std::string speaker,
                          std::string text) {
  return {.text = std::move(text),
          .start_ms = start_ms,
          .end_ms = end_ms,
          .speaker_id = std::move(speaker),
          .words = {}};
}

speech::Transcript two_speakers() {
  speech::Transcript transcript;
  transcript.language = "en";
  // 3 725 010 ms is 1 h 2 min 5.010 s. Only the JSON form prints the duration, so it is checked
  // there.
  transcript.duration_ms = 3'725'010;
  transcript.sentences = {sentence(0, 1'999, "1", "Good morning."),
                          sentence(62'500, 3'723'004, "2", "Said \"hi\" \\ then left.")};
  return transcript;
}

TEST(TranscriptFormats, SrtCuesAreNumberedWithMillisecondTimes) {
  EXPECT_EQ(format_srt(two_speakers()),
            "1\n00:00:00,000 --> 00:00:01,999\nSpeaker 1: Good morning.\n\n"
            "2\n00:01:02,500 --> 01:02:03,004\nSpeaker 2: Said \"hi\" \\ then left.\n\n");
}

TEST(TranscriptFormats, TextLinesShowTheStartInWholeSeconds) {
  // 1 999 ms is still second 1: times are cut, not rounded up, so a line
  // never claims a start after its first word.
  speech::Transcript transcript = two_speakers();
  transcript.sentences[0].start_ms = 1'999;
  EXPECT_EQ(format_txt(transcript),
            "[00:00:01] Speaker 1: Good morning.\n"
            "[00:01:02] Speaker 2: Said \"hi\" \\ then left.\n");
}

TEST(TranscriptFormats, JsonKeepsIntegerMillisecondsAndEscapesText) {
  const auto document = nlohmann::json::parse(format_json(two_speakers()));
  EXPECT_EQ(document["language"], "en");
  EXPECT_EQ(document["duration_ms"], 3'725'010);
  ASSERT_EQ(document["sentences"].size(), 2U);
  const auto& second = document["sentences"][1];
  // Checks that times are written as JSON integers and not as floating-point numbers.
  EXPECT_TRUE(second["start_time"].is_number_integer());
  EXPECT_EQ(second["start_time"], 62'500);
  EXPECT_EQ(second["end_time"], 3'723'004);
  EXPECT_EQ(second["speaker_id"], "2");
  EXPECT_EQ(second["text"], "Said \"hi\" \\ then left.");
}

TEST(TranscriptFormats, TimesAtTheEdges) {
  struct Case {
    std::int64_t ms;
    const char* srt;
    const char* txt;
  };
  // Each case is one sentence that starts and ends at the same ms, so both times in the SRT cue
  // are the same.
  const Case cases[] = {
      {0, "00:00:00,000", "00:00:00"},
      {999, "00:00:00,999", "00:00:00"},
      {59'999, "00:00:59,999", "00:00:59"},
      {3'600'000, "01:00:00,000", "01:00:00"},
      {86'399'999, "23:59:59,999", "23:59:59"},
      // Past 99 hours the hours widen rather than wrap.
      {360'000'001, "100:00:00,001", "100:00:00"},
      // A negative time from a faulty engine shows as the start.
      {-5, "00:00:00,000", "00:00:00"},
  };
  // 59 999 ms stays at second 59 rather than rounding up to a minute, and 86 399 999 ms shows
  // hours do not wrap at a day.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    speech::Transcript transcript;
    transcript.sentences = {sentence(c.ms, c.ms, "1", "x")};
    EXPECT_EQ(format_srt(transcript),
              std::string("1\n") + c.srt + " --> " + c.srt + "\nSpeaker 1: x\n\n");
    EXPECT_EQ(format_txt(transcript), std::string("[") + c.txt + "] Speaker 1: x\n");
  }
}

// With no sentences, SRT and text give empty strings. JSON still gives an empty sentences array
// along with the duration.
TEST(TranscriptFormats, EmptyTranscript) {
  speech::Transcript empty;
  empty.language = "auto";
  empty.duration_ms = 1200;
  EXPECT_EQ(format_srt(empty), "");
  EXPECT_EQ(format_txt(empty), "");
  const auto document = nlohmann::json::parse(format_json(empty));
  EXPECT_TRUE(document["sentences"].is_array());
  EXPECT_TRUE(document["sentences"].empty());
  EXPECT_EQ(document["duration_ms"], 1200);
}

TEST(TranscriptFormats, FormatNames) {
  EXPECT_EQ(transcript_format("json"), TranscriptFormat::json);
  EXPECT_EQ(transcript_format("txt"), TranscriptFormat::txt);
  EXPECT_EQ(transcript_format("srt"), TranscriptFormat::srt);
  // Names are matched case-sensitively, so "SRT" is rejected.
  EXPECT_EQ(transcript_format("SRT"), std::nullopt);
  EXPECT_EQ(transcript_format(""), std::nullopt);
  EXPECT_EQ(transcript_format("vtt"), std::nullopt);
}

}  // namespace
}  // namespace skivra::server::commands
