/*
 * Exercises the live recorder readers and the stream settings with table-driven cases. Each table
 * row carries the input and the expected outcome, and SCOPED_TRACE names the row when an assertion
 * fails. The boundaries are probed on both sides: the longest text and exactly one day pass, and
 * one character or one millisecond more is refused. Refusals are checked against the exact texts
 * in `text`, including the sentence place appended to kBadSentence.
 */
#include "api/live/live_values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace skivra::server::api::live {
namespace {

// Speaker and text are taken as Json so a row can pass a number or another wrong type instead of a
// string.
Json sentence(std::int64_t start, std::int64_t end, Json speaker, Json text) {
  return {{"start_time", start}, {"end_time", end}, {"speaker_id", speaker}, {"text", text}};
}

TEST(LiveValues, SentencesAreCheckedOneByOneAndNamedByTheirPlace) {
  // Exactly kLongestSentence characters, the longest text still accepted; adding one 'w' below
  // must be refused.
  const std::string longest(kLongestSentence, 'w');
  const struct {
    const char* name;
    std::vector<Json> sentences;
    // The 1-based place of the first refused sentence, which must match the number appended to
    // kBadSentence.
    int refused_at;  // 0: accepted
  } cases[] = {
      {"empty list", {}, 0},
      {"ordinary", {sentence(0, 1500, "1", "Hello there."), sentence(1500, 1500, "2", "Hi.")}, 0},
      {"longest text, last millisecond of a day",
       {sentence(kLongestRecordingMs, kLongestRecordingMs, "1", longest)},
       0},
      {"CJK text and speaker", {sentence(0, 10, "发言人1", "你好。")}, 0},
      {"end before start", {sentence(0, 10, "1", "ok"), sentence(900, 899, "1", "no")}, 2},
      {"negative start", {sentence(-1, 10, "1", "no")}, 1},
      {"past a day", {sentence(0, kLongestRecordingMs + 1, "1", "no")}, 1},
      {"blank text", {sentence(0, 10, "1", " \t ")}, 1},
      {"text too long", {sentence(0, 10, "1", longest + "w")}, 1},
      {"control character",
       {sentence(0, 10, "1",
                 "a\x01"
                 "b")},
       1},
      {"broken UTF-8", {sentence(0, 10, "1", "a\xc3")}, 1},
      {"empty speaker", {sentence(0, 10, "", "no")}, 1},
      {"speaker as a number", {sentence(0, 10, 1, "no")}, 1},
      {"speaker too long", {sentence(0, 10, std::string(kLongestSpeakerId + 1, 's'), "no")}, 1},
      {"time as text",
       {Json{{"start_time", "0"}, {"end_time", 5}, {"speaker_id", "1"}, {"text", "no"}}},
       1},
      {"time not whole",
       {Json{{"start_time", 0.5}, {"end_time", 5}, {"speaker_id", "1"}, {"text", "no"}}},
       1},
      {"text missing", {Json{{"start_time", 0}, {"end_time", 5}, {"speaker_id", "1"}}}, 1},
      {"not an object", {sentence(0, 1, "1", "ok"), Json("text")}, 2},
  };
  // Each accepted row must keep every sentence, and each refused row must name the exact place of
  // its first bad item.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_sentences(c.sentences);
    if (c.refused_at == 0) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->size(), c.sentences.size());
    } else {
      ASSERT_FALSE(read);
      // The refusal is the fixed message followed by the place, for example "...not so sentence 2"
      // for the "end before start" row.
      EXPECT_EQ(read.error(), std::string(text::kBadSentence) + std::to_string(c.refused_at));
    }
  }
}

// The second sentence starts before the first, to show sentences are not reordered by time, only
// trimmed.
TEST(LiveValues, SentenceTextsAreTrimmedAndKeptInTheOrderSent) {
  auto read =
      read_sentences({sentence(2000, 3000, "2", "  second \n"), sentence(0, 900, "1", "first")});
  ASSERT_TRUE(read) << read.error();
  const std::vector<store::Sentence> expected = {{2000, 3000, "2", "second"},
                                                 {0, 900, "1", "first"}};
  EXPECT_EQ(*read, expected);
}

TEST(LiveValues, TooManySentencesAreRefusedBeforeAnyIsRead) {
  // The items are not even objects; the refusal must still be kBadSentences, which proves the
  // count check runs before any item is read.
  const std::vector<Json> many(kMostSentences + 1, Json("not even a sentence"));
  auto read = read_sentences(many);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), text::kBadSentences);
}

// Rows with an empty map accept, rows with nullopt expect the single kBadPartials refusal; blank
// texts vanish rather than fail.
TEST(LiveValues, PartialsKeepTrimmedNonEmptyTextsBySpeaker) {
  const struct {
    const char* name;
    Json partials;
    std::optional<std::map<std::string, std::string>> read;  // none: refused
  } cases[] = {
      {"none", Json::object(), std::map<std::string, std::string>{}},
      {"two speakers, one blank",
       {{"1", " so we "}, {"2", "  "}},
       std::map<std::string, std::string>{{"1", "so we"}}},
      {"not an object", Json::array({"1", "so"}), std::nullopt},
      {"text not a string", {{"1", 5}}, std::nullopt},
      {"empty speaker", {{"", "so"}}, std::nullopt},
      {"text too long", {{"1", std::string(kLongestSentence + 1, 'w')}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_partials(c.partials);
    if (c.read) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), text::kBadPartials);
    }
  }
  Json many = Json::object();
  // The loop runs from 0 to kMostPartials inclusive, so it builds 65 speakers, one over the limit.
  for (std::size_t i = 0; i <= kMostPartials; ++i) many[std::to_string(i)] = "w";
  EXPECT_FALSE(read_partials(many));
}

TEST(LiveValues, DurationsAreRoundedToMillisecondsWithinADay) {
  EXPECT_EQ(duration_ms(0), 0);
  // 12.3456 s is 12345.6 ms, which rounds up to 12346.
  EXPECT_EQ(duration_ms(12.3456), 12346);
  // 86400 s is exactly one day, 86400000 ms, the largest duration accepted.
  EXPECT_EQ(duration_ms(86400), kLongestRecordingMs);
  // -0.01 s becomes -10 ms and 86400.001 s becomes 86400001 ms, both just outside the range;
  // infinity and NaN are not finite.
  for (const double bad : {-0.01, 86400.001, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(duration_ms(bad));
  }
}

TEST(LiveValues, TitlesAreTrimmedAndBoundedByCharacters) {
  EXPECT_EQ(read_title("  Weekly sync "), "Weekly sync");
  EXPECT_EQ(read_title(""), "");
  // 255 two-byte characters are 510 bytes and still fit.
  std::string accented;
  // Each "é" is two bytes in UTF-8, so the limit is counted in characters, not bytes.
  for (std::size_t i = 0; i < kLongestTitle; ++i) accented += "é";
  EXPECT_EQ(read_title(accented), accented);
  EXPECT_FALSE(read_title(accented + "é"));
  // Trimming only removes blanks at the ends, so a tab inside the title is still a control
  // character and refused.
  EXPECT_FALSE(read_title("tab\tinside"));
  // A lone 0xff byte is not valid UTF-8.
  EXPECT_FALSE(read_title("\xff"));
}

TEST(LiveValues, SourcesAreStoredAsSourceAndLabel) {
  // The extra "x" member must be dropped, and the second item's missing label must come back as
  // "".
  auto stored = read_sources({Json{{"source", "microphone"}, {"label", "Built-in"}, {"x", 1}},
                              Json{{"source", "system"}}});
  ASSERT_TRUE(stored) << stored.error();
  // Both sides are parsed, so member order and whitespace in the stored text do not matter.
  EXPECT_EQ(Json::parse(*stored), Json::parse(R"([{"source":"microphone","label":"Built-in"},
                                                    {"source":"system","label":""}])"));
  // In order: an item that is not an object, a missing source, an empty source, a numeric label,
  // and one source over the limit.
  const std::vector<std::vector<Json>> refused = {
      {Json("microphone")},
      {Json{{"label", "no source"}}},
      {Json{{"source", ""}}},
      {Json{{"source", "mic"}, {"label", 3}}},
      std::vector<Json>(kMostSources + 1, Json{{"source", "mic"}}),
  };
  for (const auto& sources : refused) {
    SCOPED_TRACE(Json(sources).dump());
    EXPECT_FALSE(read_sources(sources));
  }
}

TEST(LiveValues, TheStreamIsThisServersOwnSocketUnderTheBrowsersOrigin) {
  // The port and host are kept; only the scheme changes and the stream path is added.
  EXPECT_EQ(stream_url("http://127.0.0.1:8787"), "ws://127.0.0.1:8787/v1/listen");
  // The trailing slash is removed before the path is added, and https turns into wss.
  EXPECT_EQ(stream_url("https://notes.example.com/"), "wss://notes.example.com/v1/listen");
  // An empty language asks the engine to pick one, sent as "multi".
  const Json settings = stream_settings("http://localhost:1", "tok", "");
  EXPECT_EQ(settings["websocket_url"], "ws://localhost:1/v1/listen");
  EXPECT_EQ(settings["connections"], Json::parse(R"([{"token":"tok","auth_type":"token"}])"));
  EXPECT_EQ(settings["language"], "multi");
  EXPECT_EQ(settings["encoding"], "linear16");
  EXPECT_EQ(settings["sample_rate"], 16000);
  EXPECT_EQ(stream_settings("http://localhost:1", "tok", "en")["language"], "en");
}

TEST(LiveValues, SmallFieldsAcceptOnlyTheirShapes) {
  EXPECT_TRUE(valid_language("zh-CN"));
  EXPECT_FALSE(valid_language("en us"));
  // 33 characters, one over the byte limit for a language code.
  EXPECT_FALSE(valid_language(std::string(33, 'e')));
  EXPECT_TRUE(valid_mime_type("audio/webm;codecs=opus"));
  EXPECT_FALSE(valid_mime_type("audiowav"));
  // CR and LF fall outside the printable range, so a header-like tail is refused.
  EXPECT_FALSE(valid_mime_type("audio/wav\r\nX: y"));
  EXPECT_TRUE(valid_end_status("duration_exceeded"));
  EXPECT_FALSE(valid_end_status("crashed"));
  EXPECT_TRUE(valid_calendar_event_token("evt_123"));
  // The space is outside 0x21 to 0x7e, so a token with a space is refused.
  EXPECT_FALSE(valid_calendar_event_token("two words"));
}

}  // namespace
}  // namespace skivra::server::api::live
