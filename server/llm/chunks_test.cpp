/*
 * Checks the token estimate against hand-counted strings, and checks that split_transcript packs
 * timed sentences greedily. Every sentence must land in exactly one chunk, in order, and each
 * chunk's text must be its lines joined by newlines. A chunk may close only when the next line
 * would push it past the budget. An oversized sentence gets its own test, since it is the one case
 * where a chunk may go over the budget.
 */
#include "llm/chunks.hpp"

#include <gtest/gtest.h>

#include "llm/tokens.hpp"

namespace skivra::server::llm {
namespace {

// The rows show the rule: each whitespace-separated word costs its character count divided by
// four, rounded up ("words", 5 characters, costs 2; "café", 4 characters in 5 bytes, costs 1).
// Whitespace costs nothing, and the rows labelled as CJK cost one per character.
TEST(TokenEstimate, CountsWordsByLengthAndCjkByCharacter) {
  const struct {
    const char* text;
    std::size_t tokens;
  } rows[] = {
      {"", 0},
      {"   \n\t", 0},
      {"a", 1},
      {"word", 1},
      {"words", 2},
      {"Hello, world!", 4},                                     // "Hello," 6 characters, "world!" 6
      {"\xe4\xbd\xa0\xe5\xa5\xbd", 2},                          // two Han characters
      {"\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96", 4},  // with a full-width comma
      {"\xe3\x81\x93\xe3\x82\x93", 2},                          // kana
      {"\xea\xb0\x80\xeb\x82\x98", 2},                          // Hangul
      {"Q3\xe9\xa2\x84\xe7\xae\x97", 3},                        // "Q3" then two Han
      {"\xe4\xbd\xa0\xe3\x80\x80\xe5\xa5\xbd", 2},              // ideographic space is free
      {"caf\xc3\xa9", 1},                                       // four characters, five bytes
      {"\xff\xfe\xfd\xfc\xfb", 2},                              // not UTF-8: byte by byte
      {"\xe4\xbd", 1},                                          // a Han character cut short
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(estimate_tokens(row.text), row.tokens);
  }
}

// Builds count sentences 4000 ms apart, with speakers cycling through three numbered labels. Each
// text gets its index appended, so no two lines are identical.
std::vector<TimedSentence> meeting(std::size_t count, const std::string& text) {
  std::vector<TimedSentence> sentences;
  for (std::size_t i = 0; i < count; ++i) {
    sentences.push_back(
        {.start_ms = static_cast<std::int64_t>(i) * 4000,
         .speaker = "\xe5\x8f\x91\xe8\xa8\x80\xe4\xba\xba" + std::to_string(i % 3 + 1),
         .text = text + " " + std::to_string(i)});
  }
  return sentences;
}

// Each sentence once, in order, with its time; no chunk over the budget;
// a chunk ends only where the next sentence would not have fitted.
void expect_sound_chunks(const std::vector<TimedSentence>& sentences, std::size_t budget) {
  const auto chunks = split_transcript(sentences, budget);
  // The index the next chunk must start at; it also shows that chunks neither overlap nor skip
  // sentences.
  std::size_t next = 0;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.first, next);
    ASSERT_GT(chunk.count, 0u);
    EXPECT_EQ(chunk.start_ms, sentences[chunk.first].start_ms);
    EXPECT_LE(chunk.tokens, budget);
    EXPECT_EQ(chunk.tokens, estimate_tokens(chunk.text));
    std::string expected;
    for (std::size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
      expected += (i == chunk.first ? "" : "\n") + sentence_line(sentences[i]);
    }
    EXPECT_EQ(chunk.text, expected);
    next = chunk.first + chunk.count;
    // Greediness check: whitespace is free in the estimate, so adding the next line's tokens gives
    // what this chunk would have cost with that line. That must exceed the budget, or the chunk
    // ended too early.
    if (next < sentences.size()) {
      EXPECT_GT(chunk.tokens + estimate_tokens(sentence_line(sentences[next])), budget);
    }
  }
  // After the last chunk, next must equal the sentence count, so no sentence at the end was
  // dropped.
  EXPECT_EQ(next, sentences.size());
}

TEST(TranscriptChunks, EverySentenceOnceInOrderWithinBudget) {
  const std::string english =
      "We agreed to move the launch to May and Dana owns the budget review.";
  const std::string chinese =
      "\xe6\x88\x91\xe4\xbb\xac\xe5\x86\xb3\xe5\xae\x9a\xe6\x8a\x8a\xe5\x8f\x91\xe5\xb8\x83"
      "\xe6\x8e\xa8\xe8\xbf\x9f\xe5\x88\xb0\xe4\xba\x94\xe6\x9c\x88\xe3\x80\x82";
  // Each budget is tried on an English meeting and on a Chinese one, whose characters the estimate
  // counts one by one.
  for (const std::size_t budget : {40u, 100u, 333u, 8000u}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    expect_sound_chunks(meeting(500, english), budget);
    expect_sound_chunks(meeting(500, chinese), budget);
  }
}

TEST(TranscriptChunks, LinesCarryTimeAndSpeaker) {
  EXPECT_EQ(sentence_line({.start_ms = 754300, .speaker = "Speaker 2", .text = "Ship it."}),
            "[754300] Speaker 2: Ship it.");
  // With an empty speaker the colon is dropped too.
  EXPECT_EQ(sentence_line({.start_ms = 0, .speaker = "", .text = "Hello."}), "[0] Hello.");
}

TEST(TranscriptChunks, OversizedSentenceStandsAloneAndNothingIsLost) {
  // Four sentences result: short 0, then the inserted one at 2000 ms (between 0 and 4000, so times
  // stay ordered), then short 1 and short 2. The 400 x's cost 100 tokens against a budget of 20.
  // So sentence 0 closes the first chunk alone, the long one stands alone, and the last two share
  // a chunk.
  std::vector<TimedSentence> sentences = meeting(3, "short");
  sentences.insert(sentences.begin() + 1,
                   {.start_ms = 2000, .speaker = "A", .text = std::string(400, 'x')});
  const auto chunks = split_transcript(sentences, 20);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].count, 1u);
  EXPECT_EQ(chunks[1].first, 1u);
  EXPECT_EQ(chunks[1].count, 1u);
  EXPECT_GT(chunks[1].tokens, 20u);
  EXPECT_EQ(chunks[2].first, 2u);
  EXPECT_EQ(chunks[2].count, 2u);
  EXPECT_TRUE(split_transcript({}, 100).empty());
}

}  // namespace
}  // namespace skivra::server::llm
