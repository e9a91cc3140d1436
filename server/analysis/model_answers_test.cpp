/*
 * Exercises the answer readers with replies shaped the way models write them: decorated titles,
 * JSON wrapped in prose, code fences or a reasoning block, and notes with list markers and untimed
 * lines. The shared sentences and questions are the inputs that outline times and insight titles
 * are checked against. Each table of cases runs in a loop with the case printed or traced, so a
 * failing case names itself. Failures are compared with the exact model_error reason, so a reader
 * that fails for another reason also fails the test.
 */
#include "analysis/model_answers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace skivra::server::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;

// Four sentences; the meeting ends at 26 s.
const std::vector<TimedSentence> kSentences = {
    {1000, 5000, "发言人 1", "Welcome, let's start with the release."},
    {6000, 9000, "发言人 2", "The beta crash rate is down to half a percent."},
    {10000, 15000, "发言人 1", "Next, the pricing change for teams."},
    {20000, 26000, "发言人 3", "I'll draft the pricing page by Friday."},
};

// Each reply is cut to its first line and stripped of surrounding quotes, hashes, asterisks, angle
// quotes and a final full stop in either script; the reasoning case also shows that braces inside
// the block do not reach the title.
TEST(ModelAnswers, TitleIsTheFirstLineWithoutDecoration) {
  const struct {
    const char* reply;
    const char* title;
  } cases[] = {
      {"Release status and team pricing", "Release status and team pricing"},
      {"  \"Release status and team pricing.\"  \n", "Release status and team pricing"},
      {"## **Release status**\n\nA meeting about the release.", "Release status"},
      {"<think>The meeting covers {release}.</think>\n“发布进度与定价”", "发布进度与定价"},
      {"《发布进度》。", "发布进度"},
      {"Version 3.2 release.", "Version 3.2 release"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_title(c.reply), c.title) << c.reply;
  }
  // Each of these ends empty: whitespace only, a pair of quotes stripped to nothing, a closed
  // block with nothing after it, and a block that never closes.
  for (const char* empty :
       {"", "  \n ", "\"\"", "<think>only thinking</think>", "<think>cut off"}) {
    EXPECT_EQ(read_title(empty), std::unexpected(std::string(model_error::kEmpty))) << empty;
  }
  // At most 255 characters, never cutting a character in two.
  std::string long_title;
  // 300 three-byte characters; the title keeps the first 255, which is 765 bytes.
  for (int i = 0; i < 300; ++i) long_title += "题";
  const auto cut = read_title(long_title);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, long_title.substr(0, 255 * 3));
}

TEST(ModelAnswers, OverviewIsTheAnswerAsWritten) {
  // Outer line breaks are trimmed while the blank line between paragraphs is kept.
  EXPECT_EQ(read_overview("\n发言人 1 opened the release review.\n\nPricing comes next.\n"),
            "发言人 1 opened the release review.\n\nPricing comes next.");
  // A closed but empty reasoning block followed only by whitespace is an empty answer.
  EXPECT_EQ(read_overview("<think>\n</think>\n\n  "),
            std::unexpected(std::string(model_error::kEmpty)));
}

TEST(ModelAnswers, OutlineFromARealisticAnswer) {
  // The object is found between the first and last brace despite the lead-in sentence and the code
  // fence; the second title's spaces are trimmed.
  const std::string reply = R"(Here is the outline:
```json
{"chapters": [
  {"start_ms": 1000, "title": "Release status", "summary": "发言人 2 reports the beta crash rate."},
  {"start_ms": 10000, "title": " Team pricing ", "summary": "发言人 3 drafts the page by Friday."}
]}
```)";
  const auto outline = read_outline(reply, kSentences);
  ASSERT_TRUE(outline) << outline.error();
  EXPECT_THAT(
      *outline,
      ElementsAre(FieldsAre(1000, "Release status", "发言人 2 reports the beta crash rate."),
                  FieldsAre(10000, "Team pricing", "发言人 3 drafts the page by Friday.")));
}

// Checks chapter_start against kSentences: starts can only land on 1000, 6000, 10000 or 20000, and
// anything past 26000 is dropped.
TEST(ModelAnswers, OutlineTimesStayInTheMeetingAndIncrease) {
  const struct {
    const char* name;
    const char* chapters;
    std::vector<std::int64_t> starts;
  } cases[] = {
      {"a start before the first sentence is the first sentence's",
       R"([{"start_ms": 0, "title": "a"}, {"start_ms": 10000, "title": "b"}])",
       {1000, 10000}},
      {"a start inside a sentence moves to that sentence's start",
       R"([{"start_ms": 1000, "title": "a"}, {"start_ms": 12345.6, "title": "b"}])",
       {1000, 10000}},
      {"a start between sentences belongs to the sentence before",
       R"([{"start_ms": 1000, "title": "a"}, {"start_ms": 17000, "title": "b"}])",
       {1000, 10000}},
      {"chapters after the end are dropped, one starting in the last sentence is kept",
       R"([{"start_ms": 1000, "title": "a"}, {"start_ms": 25000, "title": "b"},
           {"start_ms": 26001, "title": "c"}, {"start_ms": 9e300, "title": "d"}])",
       {1000, 20000}},
      {"a chapter not later than the one before is dropped, the order kept",
       R"([{"start_ms": 10000, "title": "a"}, {"start_ms": 6000, "title": "b"},
           {"start_ms": 11000, "title": "c"}, {"start_ms": 20000, "title": "d"}])",
       {10000, 20000}},
      {"a negative or huge negative start is the first sentence's",
       R"([{"start_ms": -9e300, "title": "a"}, {"start_ms": -5, "title": "b"}])",
       {1000}},
  };
  // Traces: 12345.6 and 17000 both fall back to 10000, the first inside that sentence and the
  // second in the gap before 20000; 25000 moves to 20000 while 26001 and 9e300 are past the end;
  // -9e300 and -5 both become 1000, so the second is dropped as not later.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lists only the array, wrapped here into the chapters object.
    const auto outline =
        read_outline(std::string(R"({"chapters": )") + c.chapters + "}", kSentences);
    ASSERT_TRUE(outline) << outline.error();
    std::vector<std::int64_t> starts;
    for (const OutlineItem& item : *outline) starts.push_back(item.start_ms);
    EXPECT_EQ(starts, c.starts);
  }
  // A chapter without a title is named by its time.
  const auto untitled =
      read_outline(R"({"chapters": [{"start_ms": 6000, "title": " "}]})", kSentences);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->front().title, "00:06");
  EXPECT_EQ(untitled->front().text, "");
}

// Replies without a brace pair, such as a numbered list, a bare array or an object cut off before
// its closing brace, are not JSON; objects with the wrong key, a non-array, or chapters of the
// wrong types are the wrong shape.
TEST(ModelAnswers, MalformedOutlinesFailWithAReason) {
  const struct {
    const char* reply;
    std::string_view reason;
  } cases[] = {
      {"1. Release status (00:01)\n2. Team pricing (00:10)", model_error::kNotJson},
      {R"({"chapters": [{"start_ms": 1000, "title": "a")", model_error::kNotJson},
      {R"(["Release", "Pricing"])", model_error::kNotJson},
      {R"({"outline": []})", model_error::kOutlineShape},
      {R"({"chapters": {"start_ms": 0, "title": "a"}})", model_error::kOutlineShape},
      {R"({"chapters": ["Release"]})", model_error::kOutlineShape},
      {R"({"chapters": [{"start_ms": "00:01", "title": "a"}]})", model_error::kOutlineShape},
      {R"({"chapters": [{"title": "a", "summary": "b"}]})", model_error::kOutlineShape},
      {R"({"chapters": [{"start_ms": 1000, "title": 5}]})", model_error::kOutlineShape},
      {R"({"chapters": [{"start_ms": 1000, "title": "a", "summary": ["x"]}]})",
       model_error::kOutlineShape},
      {R"({"chapters": []})", model_error::kNoChapters},
      {R"({"chapters": [{"start_ms": 3600000, "title": "after the end"}]})",
       model_error::kNoChapters},
  };
  for (const auto& c : cases) {
    // The last case has a valid shape, but its only start, 3600000, is past 26000, so no chapter
    // remains.
    EXPECT_EQ(read_outline(c.reply, kSentences), std::unexpected(std::string(c.reason))) << c.reply;
  }
}

// Order matters: read_insights first tries the answer at the same position as each question.
const std::vector<Question> kQuestions = {
    {"Action items", "tasks with owners"},
    {"Decisions", "what was decided"},
    {"Pricing", "what customers said about seats"},
};

// Flattens insights to title and content pairs so whole lists compare with EXPECT_EQ.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<Insight>& insights) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Insight& insight : insights) out.emplace_back(insight.title, insight.content);
  return out;
}

// Case two matches by key regardless of order and case, and the insights carry the questions'
// spelling. In case three Aufgaben is first and matches no question, so it answers Action items;
// the draft object in the reasoning block is ignored, the blank item dropped and the empty
// Decisions content replaced.
TEST(ModelAnswers, InsightsAreMatchedToTheirQuestions) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    const char* reply;
    Pairs insights;
  } cases[] = {
      {"in order, as asked",
       R"({"insights": [{"title": "Action items", "content": "发言人 3 drafts the page."},
                        {"title": "Decisions", "content": "Ship on Monday."},
                        {"title": "Pricing", "content": "Seats are fine."}]})",
       {{"Action items", "发言人 3 drafts the page."},
        {"Decisions", "Ship on Monday."},
        {"Pricing", "Seats are fine."}}},
      {"out of order, titles in another case",
       R"({"insights": [{"title": "pricing", "content": "Seats are fine."},
                        {"title": "ACTION ITEMS", "content": "None."},
                        {"title": "Decisions", "content": "Ship."}]})",
       {{"Action items", "None."}, {"Decisions", "Ship."}, {"Pricing", "Seats are fine."}}},
      {"a translated title counts in its question's place; lists become lines; empty is "
       "not discussed",
       R"(<think>{"draft": 1}</think>```json
{"insights": [{"title": "Aufgaben", "content": ["发言人 3: pricing page", " ", "发言人 1: notes"]},
              {"title": "Decisions", "content": ""},
              {"title": "Pricing", "content": "Seats are fine."}]}
```)",
       {{"Action items", "- 发言人 3: pricing page\n- 发言人 1: notes"},
        {"Decisions", "Not discussed."},
        {"Pricing", "Seats are fine."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto insights = read_insights(c.reply, kQuestions, "Not discussed.");
    ASSERT_TRUE(insights) << insights.error();
    EXPECT_EQ(pairs(*insights), c.insights);
  }
  // Two questions of one title each get their own answer.
  const std::vector<Question> twice = {{"Risks", "technical"}, {"Risks", "commercial"}};
  // Both answers sit in their question's place, so the first Risks question takes Cache and the
  // second Churn.
  const auto both = read_insights(
      R"({"insights": [{"title": "Risks", "content": "Cache."}, {"title": "Risks", "content": "Churn."}]})",
      twice, "-");
  ASSERT_TRUE(both);
  EXPECT_EQ(pairs(*both), (Pairs{{"Risks", "Cache."}, {"Risks", "Churn."}}));
}

TEST(ModelAnswers, MalformedOrIncompleteInsightsFailWithAReason) {
  const struct {
    const char* reply;
    std::string reason;
  } cases[] = {
      {"- Action items: none\n- Decisions: ship", std::string(model_error::kNotJson)},
      {R"({"answers": []})", std::string(model_error::kInsightsShape)},
      {R"({"insights": [["Action items", "none"]]})", std::string(model_error::kInsightsShape)},
      {R"({"insights": [{"title": "Action items"}]})", std::string(model_error::kInsightsShape)},
      {R"({"insights": [{"title": "Action items", "content": 3}]})",
       std::string(model_error::kInsightsShape)},
      {R"({"insights": [{"title": "Action items", "content": ["a", 1]}]})",
       std::string(model_error::kInsightsShape)},
      // The third answer is for a question already answered, so Pricing has none.
      {R"({"insights": [{"title": "Action items", "content": "a"},
                        {"title": "Decisions", "content": "b"},
                        {"title": "Decisions", "content": "c"}]})",
       std::string(model_error::kUnanswered) + "Pricing"},
      {R"({"insights": [{"title": "Action items", "content": "a"}]})",
       std::string(model_error::kUnanswered) + "Decisions"},
  };
  // In the duplicate case Action items and Decisions take answers one and two; Pricing finds no
  // matching title, and the third answer, though in its place, is titled for a question that is
  // asked, so it cannot stand in. A missing content key reads as null and fails like a wrong type.
  for (const auto& c : cases) {
    EXPECT_EQ(read_insights(c.reply, kQuestions, "-"), std::unexpected(c.reason)) << c.reply;
  }
}

// The untimed opening line starts a note at first_ms 500; the indented line joins the 6000 note
// with a space; list markers before times are dropped; the blank line is skipped; and [12:30] is
// not digits, so that line joins the 20000 note as text.
TEST(ModelAnswers, NotesKeepTheirTimes) {
  const auto notes = read_notes(
      "Notes:\n"
      "[1000] 发言人 1 opens the release review.\n"
      "- [6000] Crash rate down to 0.5%,\n"
      "  which the team calls good enough.\n"
      "\n"
      "* [20000] 发言人 3 drafts the pricing page by Friday.\n"
      "[12:30] is no time in milliseconds\n",
      500);
  EXPECT_THAT(
      notes,
      ElementsAre(
          FieldsAre(500, "", "Notes:"), FieldsAre(1000, "", "发言人 1 opens the release review."),
          FieldsAre(6000, "", "Crash rate down to 0.5%, which the team calls good enough."),
          FieldsAre(
              20000, "",
              "发言人 3 drafts the pricing page by Friday. [12:30] is no time in milliseconds")));
  // A reply that is only reasoning yields no notes, even with a time inside the block.
  EXPECT_TRUE(read_notes("<think>[5] thinking</think>\n\n", 0).empty());
  // Twenty digits exceed the 15 allowed, so the bracket stays as text and, with no note before it,
  // the line starts at first_ms 7.
  EXPECT_THAT(read_notes("[99999999999999999999] too big", 7),
              ElementsAre(FieldsAre(7, "", "[99999999999999999999] too big")));
}

}  // namespace
}  // namespace skivra::server::analysis
