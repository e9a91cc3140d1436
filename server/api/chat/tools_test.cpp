/*
 * Tests the chat helpers against a fixed clock: time filters, question terms, the quoted local
 * answer, titles taken from questions, and clock text. Each test feeds literal inputs and checks
 * exact values, or for the quoted answer, whether substrings appear and in what order. The time
 * rows run through one table loop that compares both bounds only when a range is expected.
 */
#include "api/chat/tools.hpp"

#include <gtest/gtest.h>

#include "api/chat/assistant.hpp"

namespace skivra::server::api::chat {
namespace {

using Json = nlohmann::json;

// 2026-03-18 (a Wednesday) 15:30:00 UTC.
constexpr std::int64_t kNow = 1773847800;
constexpr std::int64_t kDay = 86400;
// Midnight UTC of the test day: kNow minus 15 h 30 min, that is kNow − 55800 s.
constexpr std::int64_t kToday = kNow - (15 * 3600 + 30 * 60);

TEST(ChatTimeRange, PresetsAndRelativeFilters) {
  struct Row {
    const char* filter;
    std::optional<store::TimeRange> range;
  };
  // The test day is a Wednesday and weeks are expected to start on Monday, so Monday is two days
  // before today.
  const std::int64_t monday = kToday - 2 * kDay;
  // Day 18 minus 17 days is the 1st of the month; February is taken as 28 days long and March as
  // 31 days long to reach the neighbouring month starts.
  const std::int64_t march = kToday - 17 * kDay;
  const std::int64_t february = march - 28 * kDay;
  const std::int64_t april = march + 31 * kDay;
  // A relative end of "now" is expected as an open end (INT64_MAX), while any other end is an
  // exact instant; a preset that also carries "start", or a relative filter that also carries
  // "preset", counts as mixed and gives nothing.
  const Row rows[] = {
      {R"({"kind":"preset","preset":"today"})", store::TimeRange{kToday, kToday + kDay}},
      {R"({"kind":"preset","preset":"yesterday"})", store::TimeRange{kToday - kDay, kToday}},
      {R"({"kind":"preset","preset":"this_week"})", store::TimeRange{monday, monday + 7 * kDay}},
      {R"({"kind":"preset","preset":"last_week"})", store::TimeRange{monday - 7 * kDay, monday}},
      {R"({"kind":"preset","preset":"this_month"})", store::TimeRange{march, april}},
      {R"({"kind":"preset","preset":"last_month"})", store::TimeRange{february, march}},
      {R"({"kind":"relative","start":"now-7d","end":"now"})",
       store::TimeRange{kNow - 7 * kDay, INT64_MAX}},
      {R"({"kind":"relative","start":"now-30d","end":"now-1d"})",
       store::TimeRange{kNow - 30 * kDay, kNow - kDay}},
      // Empty or backwards spans, unknown presets and mixed kinds filter nothing.
      {R"({"kind":"relative","start":"now-1d","end":"now-1d"})", std::nullopt},
      {R"({"kind":"relative","start":"now","end":"now-3d"})", std::nullopt},
      {R"({"kind":"relative","start":"now-7x","end":"now"})", std::nullopt},
      {R"({"kind":"relative","start":"now--7d","end":"now"})", std::nullopt},
      {R"({"kind":"preset","preset":"this_year"})", std::nullopt},
      {R"({"kind":"preset","preset":"today","start":"now-1d"})", std::nullopt},
      {R"({"kind":"relative","preset":"today","start":"now-7d","end":"now"})", std::nullopt},
      {R"("not a filter")", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.filter);
    const auto range = time_range(Json::parse(row.filter), kNow);
    ASSERT_EQ(range.has_value(), row.range.has_value());
    // The ASSERT above already makes presence agree, so only present ranges have their bounds
    // compared.
    if (!range) continue;
    EXPECT_EQ(range->from, row.range->from);
    EXPECT_EQ(range->to, row.range->to);
  }
  // The model may send the filter as JSON text.
  const auto from_text = time_range(Json(R"({"kind":"preset","preset":"today"})"), kNow);
  // Json(text) builds a JSON string, not an object, so this checks that filter text is parsed
  // again.
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->from, kToday);
}

TEST(ChatQuestionTerms, KeepsTheWordsWorthSearching) {
  // "What", "did", "we", "about" and "the" are dropped as short or function words; the second
  // "Budget" is a duplicate once lower-cased and stripped of punctuation, so first appearance
  // fixes the order.
  EXPECT_EQ(question_terms("What did we decide about the Budget? The budget!"),
            (std::vector<std::string>{"decide", "budget"}));
  EXPECT_EQ(question_terms("a an to of"), std::vector<std::string>{});
  // Other scripts pass through whole for the trigram index.
  EXPECT_EQ(question_terms("预算 review"), (std::vector<std::string>{"预算", "review"}));
}

// Every passage gets speaker "Ana" and time kNow; a more negative rank counts as a better match in
// the tests below.
store::Passage passage(const std::string& token, const std::string& title, std::int64_t start_ms,
                       const std::string& text, double rank) {
  return store::Passage{store::ChatFile{token, title, std::nullopt, kNow}, start_ms, "Ana", text,
                        rank};
}

TEST(ChatLocalAnswer, QuotesTheBestMeetingFirstWithLinksToTheirTimes) {
  // "best" has ranks −9 and −6 against −1 for the lunch, a gap the answer is expected to treat as
  // too far behind.
  const std::vector<store::Passage> found = {
      passage("weak", "Lunch", 5000, "The budget for snacks is fine.", -1.0),
      passage("best", "Budget review", 754000, "We decided to cut the travel budget.", -9.0),
      passage("best", "Budget review", 12000, "Let us talk about the budget.", -6.0),
  };
  const std::string answer = quoted_answer("what did we decide about the budget?", found);
  const auto best = answer.find("**Budget review**");
  ASSERT_NE(best, std::string::npos) << answer;
  // Quotes in the order they were said, each linked to its second.
  const auto first = answer.find("> Let us talk about the budget.");
  const auto second = answer.find("> We decided to cut the travel budget.");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_LT(best, first);
  EXPECT_LT(first, second);
  // 754000 ms is 754 s, shown as 12:34 and linked with t=754 in whole seconds.
  EXPECT_NE(answer.find("[12:34](/file/best?view=transcript&t=754)"), std::string::npos) << answer;
  // A meeting far behind the best one is left out.
  EXPECT_EQ(answer.find("Lunch"), std::string::npos) << answer;
}

TEST(ChatLocalAnswer, TranscriptTextCannotAddLinksOrMarkup) {
  const std::vector<store::Passage> found = {
      passage("t1", "[Evil](javascript:alert(1))", 0,
              "Click [here](javascript:alert(1)) <img src=x onerror=alert(1)>\n# heading", -3.0)};
  const std::string answer = quoted_answer("here", found);
  EXPECT_EQ(answer.find("[here]("), std::string::npos) << answer;
  EXPECT_EQ(answer.find("[Evil]("), std::string::npos) << answer;
  for (std::size_t at = answer.find('<'); at != std::string::npos; at = answer.find('<', at + 1)) {
    // Every "<" must come escaped with a backslash, so no HTML tag survives.
    EXPECT_EQ(answer[at - 1], '\\') << answer;
  }
  // The heading line must not start at a line break, so "#" cannot begin a Markdown heading.
  EXPECT_EQ(answer.find("\n# heading"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\\[here\\]"), std::string::npos) << answer;
}

TEST(ChatLocalAnswer, SaysSoWhenNothingMatches) {
  // An empty passage list still gives an answer, one that says nothing was found.
  EXPECT_NE(quoted_answer("budget", {}).find("could not find"), std::string::npos);
}

TEST(ChatTitle, FirstWordsOfTheQuestion) {
  EXPECT_EQ(title_from_question("what did we decide about the budget?"),
            "What did we decide about the budget");
  // Leading blanks are trimmed and at most eight words kept, with the first capitalised.
  EXPECT_EQ(title_from_question("  one two three four five six seven eight nine ten"),
            "One two three four five six seven eight");
  // A question of only punctuation gives an empty title.
  EXPECT_EQ(title_from_question("???"), "");
}

TEST(ChatClock, MinutesAndHours) {
  // Under an hour, minutes carry no leading zero.
  EXPECT_EQ(clock_text(0), "0:00");
  EXPECT_EQ(clock_text(754000), "12:34");
  // 3723000 ms is 3723 s, i.e. 1 h 2 min 3 s, so the hour form is used.
  EXPECT_EQ(clock_text(3723000), "1:02:03");
}

}  // namespace
}  // namespace skivra::server::api::chat
