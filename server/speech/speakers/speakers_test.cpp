/*
 * Tests the rules of the speaker functions: which inputs assign_speakers rejects, what it returns
 * for no segments, what it does with segments that hold no voice, and how label_sentences splits,
 * renumbers and checks its word list. The tests need no real voices. Silence and empty audio stand
 * in for speech that cannot be heard, and the speaker numbers for label_sentences are written out
 * by hand.
 */
#include "speech/speakers/speakers.hpp"

#include <gtest/gtest.h>

namespace skivra::server::speech::speakers {
namespace {

// The first span is well formed, yet the one reversed span after it fails the whole call. An empty
// segment list gives an empty result with or without audio and for any count.
TEST(Speakers, InputsOutsideTheRules) {
  const std::vector<std::int16_t> pcm(16000, 0);
  const std::vector<TimeSpan> reversed = {{0, 100}, {500, 400}};
  EXPECT_EQ(assign_speakers(pcm, reversed, {}).error(), kSegmentReversed);
  const std::vector<TimeSpan> one = {{0, 100}};
  EXPECT_EQ(assign_speakers(pcm, one, {.count = -1}).error(), kCountNegative);
  EXPECT_EQ(assign_speakers(pcm, {}, {}).value(), std::vector<int>{});
  EXPECT_EQ(assign_speakers({}, {}, {.count = 3}).value(), std::vector<int>{});
}

// Silence, empty spans and spans past the end of the audio carry no voice:
// every segment still gets a speaker, and it is the first one.
TEST(Speakers, SegmentsWithoutSpeech) {
  const std::vector<std::int16_t> silence(3 * 16000, 0);
  const std::vector<TimeSpan> segments = {{0, 1000}, {1000, 1000}, {2000, 2900}, {5000, 9000}};
  // With nothing audible there is no voice to cluster. So the automatic count (0), a count of 2
  // and a count of 5 all end at speaker 1, and the same holds when no audio is given at all.
  for (const int count : {0, 2, 5}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(assign_speakers(silence, segments, {.count = count}).value(),
              std::vector<int>(segments.size(), 1));
    EXPECT_EQ(assign_speakers({}, segments, {.count = count}).value(),
              std::vector<int>(segments.size(), 1));
  }
  EXPECT_TRUE(find_voice_changes(silence, {0, 3000}).empty());
}

// Only text and times matter to label_sentences here; the confidence is a fixed filler.
Word word(std::string text, std::int64_t start, std::int64_t end) {
  return {.text = std::move(text), .start_ms = start, .end_ms = end, .confidence = 0.9F};
}

TEST(Speakers, SentencesSplitWhereTheSpeakerChanges) {
  const std::vector<Sentence> sentences = {
      {.text = "Good morning everyone.",
       .start_ms = 0,
       .end_ms = 1500,
       .words = {word("good", 0, 300), word("morning", 300, 800), word("everyone", 800, 1500)}},
      {.text = "Is it ready yes it is?",
       .start_ms = 2000,
       .end_ms = 4000,
       .words = {word("is", 2000, 2200), word("it", 2200, 2400), word("ready", 2400, 2900),
                 word("yes", 3100, 3400), word("it", 3400, 3600), word("is", 3600, 4000)}},
      {.text = "Fine.", .start_ms = 4500, .end_ms = 5000, .words = {word("fine", 4500, 5000)}},
  };
  // Speaker numbers as clustering gave them: 7 talks first, so 7 becomes "1".
  const std::vector<int> speakers = {7, 7, 7, 7, 7, 7, 3, 3, 3, 7};
  // Words 1–6 belong to speaker 7 and words 7–9 to speaker 3, so the second sentence breaks
  // between "ready" and "yes". Three sentences become four, and 7 and 3 become "1" and "2" in
  // order of first appearance.
  const auto labelled = label_sentences(sentences, speakers).value();
  ASSERT_EQ(labelled.size(), 4U);
  // Each split half takes the times of its own first and last word (2000–2900 and 3100–4000). The
  // first half ends with a period, and the second keeps the sentence's closing "?".
  const struct {
    const char* text;
    std::int64_t start;
    std::int64_t end;
    const char* speaker;
    std::size_t words;
  } expected[] = {
      {"Good morning everyone.", 0, 1500, "1", 3},
      {"Is it ready.", 2000, 2900, "1", 3},
      {"Yes it is?", 3100, 4000, "2", 3},
      {"Fine.", 4500, 5000, "1", 1},
  };
  for (std::size_t i = 0; i < labelled.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(labelled[i].text, expected[i].text);
    EXPECT_EQ(labelled[i].start_ms, expected[i].start);
    EXPECT_EQ(labelled[i].end_ms, expected[i].end);
    EXPECT_EQ(labelled[i].speaker_id, expected[i].speaker);
    EXPECT_EQ(labelled[i].words.size(), expected[i].words);
  }
  EXPECT_EQ(labelled[2].words.front().text, "yes");

  // Nine speaker numbers for ten words.
  EXPECT_EQ(label_sentences(sentences, std::span(speakers).first(9)).error(),
            kWordSpeakersMismatch);
  // No sentences and no speakers is a match, not an error.
  EXPECT_TRUE(label_sentences({}, {}).value().empty());
}

}  // namespace
}  // namespace skivra::server::speech::speakers
