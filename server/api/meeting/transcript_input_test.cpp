/*
 * Table tests of read_sentences. Each case is placed second in a two-item list, so a refusal must
 * carry index 1 and an accepted item must come back with its text unchanged. A second test checks
 * values kept verbatim, the empty list and the count limit.
 */
#include "api/meeting/transcript_input.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api::meeting {
namespace {

using http::Json;

Json sentence(Json start, Json end, Json speaker, Json text) {
  return {{"start_time", start}, {"end_time", end}, {"speaker_id", speaker}, {"text", text}};
}

// Repeats unit count times; with a multi-byte unit the result has count characters but more bytes.
std::string characters(std::size_t count, std::string_view unit) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(TranscriptInput, SentencesAreCheckedOneByOne) {
  struct Case {
    std::string name;
    Json item;
    std::string refusal;  // empty: accepted
  };
  // The longest-text case is well over the limit in bytes yet accepted, which shows that
  // characters are counted. The a-time-as-text case shows that a numeric string is not taken as a
  // number.
  const Case cases[] = {
      {"a plain sentence", sentence(0, 1500, "1", "Hello."), ""},
      {"an unknown speaker", sentence(10, 10, "Unknown", ""), ""},
      {"a nine-digit speaker", sentence(0, 1, "123456789", "x"), ""},
      {"the longest text", sentence(0, 1, "2", characters(kMaxSentenceCharacters, "字")), ""},
      {"a negative start", sentence(-1, 10, "1", "x"), "whole milliseconds"},
      {"a fractional end", sentence(0, 10.5, "1", "x"), "whole milliseconds"},
      {"a time as text", sentence("0", 10, "1", "x"), "whole milliseconds"},
      {"a missing end", Json{{"start_time", 0}, {"speaker_id", "1"}, {"text", "x"}},
       "whole milliseconds"},
      {"an end before the start", sentence(2000, 1999, "1", "x"), "not be after"},
      {"a numeric speaker", sentence(0, 1, 1, "x"), "speaker_id"},
      {"an empty speaker", sentence(0, 1, "", "x"), "speaker_id"},
      {"a named speaker", sentence(0, 1, "Ann", "x"), "speaker_id"},
      {"a signed speaker", sentence(0, 1, "-1", "x"), "speaker_id"},
      {"a ten-digit speaker", sentence(0, 1, "1234567890", "x"), "speaker_id"},
      {"text that is not a string", sentence(0, 1, "1", nullptr), "text must be a string"},
      {"text one character too long",
       sentence(0, 1, "1", characters(kMaxSentenceCharacters + 1, "a")), "at most"},
      {"not an object", Json::array({0, 1, "1", "x"}), "must be an object"},
  };
  for (const Case& c : cases) {
    // The sentence is checked in second place, so its index is named.
    const std::vector<Json> items = {sentence(0, 1, "1", "fine"), c.item};
    auto read = read_sentences(items);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(read->size(), 2u) << c.name;
      // Accepted cases always carry a string text, so reading it back here cannot fail.
      EXPECT_EQ((*read)[1].text, c.item["text"].get<std::string>()) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().find("sentences[1]"), std::string::npos)
          << c.name << ": " << read.error();
      EXPECT_NE(read.error().find(c.refusal), std::string::npos) << c.name << ": " << read.error();
    }
  }
}

TEST(TranscriptInput, ValuesAreKeptAsSentAndTooManySentencesAreRefused) {
  // A very large end time and text with leading, trailing and doubled spaces must come back
  // exactly as sent.
  auto read = read_sentences({sentence(0, 9007199254740991, "Unknown", " spaced  text ")});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->front(), (store::Sentence{0, 9007199254740991, "Unknown", " spaced  text "}));
  // An empty list is valid and gives no sentences.
  EXPECT_TRUE(read_sentences({}).has_value());
  // Every copy is valid on its own, so only the count can refuse this list.
  const std::vector<Json> many(kMaxSentences + 1, sentence(0, 1, "1", "x"));
  EXPECT_FALSE(read_sentences(many));
}

}  // namespace
}  // namespace skivra::server::api::meeting
