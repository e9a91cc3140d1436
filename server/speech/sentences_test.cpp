/*
 * Checks sentence splitting on made-up timings: timed lays words out on a clock so each row states
 * only what differs. The rows cover each break rule at its edge, trimming, capitalisation, speaker
 * changes and a speaker list of the wrong length.
 */
#include "speech/sentences.hpp"

#include <gtest/gtest.h>

namespace skivra::server::speech {
namespace {

// Words at 300 ms each with a 100 ms gap unless the table says otherwise.
struct Spoken {
  std::string text;
  std::int64_t gap_before_ms = 100;
  std::string speaker = "1";
};

// Each word lasts 300 ms after its gap; the default gives starts at 100, 500 and 900 ms, so
// neighbours are 100 ms apart, well under the 700 ms pause.
std::vector<Word> timed(const std::vector<Spoken>& spoken) {
  std::vector<Word> words;
  std::int64_t at = 0;
  for (const Spoken& word : spoken) {
    at += word.gap_before_ms;
    // Confidence is fixed at 0.9 so KeepsTheWordsAndTheirTimes can check that it survives into the
    // sentence.
    words.push_back({word.text, at, at + 300, 0.9F});
    at += 300;
  }
  return words;
}

std::vector<std::string> texts(const std::vector<Sentence>& sentences) {
  std::vector<std::string> out;
  for (const auto& sentence : sentences) out.push_back(sentence.text);
  return out;
}

// Words named w0, w1, … with default gaps, for the max_words row: 9 words at 4 per sentence give
// 4, 4 and 1.
std::vector<Spoken> counted(int n) {
  std::vector<Spoken> words;
  for (int i = 0; i < n; ++i) words.push_back({"w" + std::to_string(i)});
  return words;
}

TEST(SentencesTest, SplitsAtPausesLengthAndPunctuation) {
  // Small limits let the length rules fire within a few words: in "at most max_ms", d starts 600
  // ms after c ends, under the pause, but would stretch the sentence from 100 to 2100 ms, past
  // 1500, so d opens a new one.
  SentenceLimits small;
  small.max_words = 4;
  small.max_ms = 1500;
  const struct {
    const char* name;
    std::vector<Spoken> words;
    SentenceLimits limits;
    std::vector<std::string> expected;
  } rows[] = {
      {"one sentence", {{"hello"}, {"there"}}, {}, {"Hello there."}},
      {"pause of 700 ms splits",
       {{"hello"}, {"there"}, {"how", 700}, {"are"}, {"you"}},
       {},
       {"Hello there.", "How are you."}},
      {"pause of 699 ms does not", {{"hello"}, {"there", 699}}, {}, {"Hello there."}},
      {"punctuation kept and ends the sentence",
       {{"really?"}, {"yes!"}, {"fine."}, {"ok"}},
       {},
       {"Really?", "Yes!", "Fine.", "Ok."}},
      {"at most max_words", counted(9), small, {"W0 w1 w2 w3.", "W4 w5 w6 w7.", "W8."}},
      {"at most max_ms", {{"a"}, {"b"}, {"c"}, {"d", 600}}, small, {"A b c.", "D."}},
      {"blank words dropped, text trimmed", {{" so "}, {"  "}, {"\tgo"}}, {}, {"So go."}},
      {"already capitalised, digits left alone",
       {{"Bob"}, {"left"}, {"9am", 800}},
       {},
       {"Bob left.", "9am."}},
      {"nothing said", {}, {}, {}},
  };
  // Whatever broke it, every sentence must be speaker 1 and take its times from its first and last
  // word.
  for (const auto& row : rows) {
    const auto words = timed(row.words);
    const auto sentences = make_sentences(words, row.limits);
    EXPECT_EQ(texts(sentences), row.expected) << row.name;
    for (const auto& sentence : sentences) {
      EXPECT_EQ(sentence.speaker_id, "1") << row.name;
      EXPECT_EQ(sentence.start_ms, sentence.words.front().start_ms) << row.name;
      EXPECT_EQ(sentence.end_ms, sentence.words.back().end_ms) << row.name;
    }
  }
}

TEST(SentencesTest, KeepsTheWordsAndTheirTimes) {
  // "all" follows a 1000 ms gap: the first sentence runs 100 to 800 ms, and "all" starts at 800 +
  // 1000 = 1800.
  const auto words = timed({{"good"}, {"morning"}, {"all", 1000}});
  const auto sentences = make_sentences(words);
  ASSERT_EQ(sentences.size(), 2U);
  EXPECT_EQ(sentences[0].start_ms, 100);
  EXPECT_EQ(sentences[0].end_ms, 800);
  ASSERT_EQ(sentences[0].words.size(), 2U);
  EXPECT_EQ(sentences[0].words[1].text, "morning");
  EXPECT_FLOAT_EQ(sentences[0].words[1].confidence, 0.9F);
  EXPECT_EQ(sentences[1].start_ms, 1800);
  EXPECT_EQ(sentences[1].words[0].text, "all");
}

// A speaker change splits even with 100 ms gaps, and a return to speaker 1 starts a new sentence
// instead of rejoining the earlier one.
TEST(SentencesTest, WordsOfDifferentSpeakersNeverShareASentence) {
  const std::vector<Spoken> spoken = {
      {"hi", 100, "1"},   {"there", 100, "1"}, {"hello", 100, "2"},
      {"back", 100, "2"}, {"ok", 100, "1"},
  };
  std::vector<std::string> speakers;
  for (const auto& word : spoken) speakers.push_back(word.speaker);
  auto sentences = make_sentences(timed(spoken), speakers);
  ASSERT_TRUE(sentences) << sentences.error();
  EXPECT_EQ(texts(*sentences), (std::vector<std::string>{"Hi there.", "Hello back.", "Ok."}));
  ASSERT_EQ(sentences->size(), 3U);
  EXPECT_EQ((*sentences)[0].speaker_id, "1");
  EXPECT_EQ((*sentences)[1].speaker_id, "2");
  EXPECT_EQ((*sentences)[2].speaker_id, "1");

  // One speaker for five words is refused with the shared message instead of being split.
  const std::vector<std::string> too_few = {"1"};
  const auto mismatched = make_sentences(timed(spoken), too_few);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error(), kSpeakersDoNotMatchWords);
}

}  // namespace
}  // namespace skivra::server::speech
