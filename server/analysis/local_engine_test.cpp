/*
 * Checks the local engine against two transcript fixtures, one English and one Chinese, and
 * against a few hand-built meetings. The parameterised suites load each fixture and wrap it as a
 * MeetingText whose output language matches. They assert properties rather than exact text:
 * chapter starts near the topic changes written in the fixture, overview lines quoted verbatim
 * with their speakers, labels that name real speaker ids, titles built of spoken phrases, and
 * action items with their owners. Separate tests cover quoting with times, template questions,
 * output language, empty input, short meetings and the two formatting helpers.
 */
#include "analysis/local_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "analysis/cues.hpp"
#include "analysis/terms.hpp"
#include "analysis/testing/fixture.hpp"

namespace skivra::server::analysis {
namespace {

using testing::FixtureMeeting;
using ::testing::HasSubstr;
using testing::load_fixture;

struct FixtureCase {
  std::string file;
  std::string language;
  // A chapter must begin within this much of each topic change written.
  std::int64_t tolerance_ms;
};

// The name generator at the instantiation maps every language but "en" to Chinese, so any further
// fixture needs its own name there.
const FixtureCase kFixtures[] = {
    {"english_meeting.tsv", "en", 60'000},
    {"chinese_meeting.tsv", "zh-CN", 30'000},
};

// Questions and instructions stay empty and parts keep their defaults, so only the standard
// insights are produced.
MeetingText text_of(const FixtureMeeting& fixture, const std::string& language) {
  MeetingText meeting;
  meeting.sentences = fixture.sentences;
  meeting.language = language;
  meeting.output_language = language;
  return meeting;
}

// Returns null when no insight carries the title, so callers assert before they dereference.
const Insight* insight_titled(const std::vector<Insight>& insights, std::string_view title) {
  auto found = std::ranges::find(insights, title, &Insight::title);
  return found == insights.end() ? nullptr : &*found;
}

// Splits on newlines and keeps the empty pieces: "" gives one empty line, and "a\n" gives "a" and
// "". The loop runs while begin <= size, so the text after the last newline is always taken.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The speaker ids named by chip labels in `text`.
std::set<std::string> labelled_ids(const std::string& text) {
  // Being static, the pattern compiles once. Group 1 captures the digits, and \s* also accepts a
  // label without its space.
  static const std::regex kLabel("发言人\\s*(\\d+)");
  std::set<std::string> ids;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kLabel);
       it != std::sregex_iterator(); ++it) {
    ids.insert((*it)[1]);
  }
  return ids;
}

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, OutlineChaptersFollowTheTopicChanges) {
  const FixtureMeeting fixture = load_fixture(GetParam().file);
  auto outline = LocalEngine().outline(text_of(fixture, GetParam().language));
  ASSERT_TRUE(outline.has_value()) << outline.error();
  std::string found;
  for (const OutlineItem& item : *outline)
    found += clock_time(item.start_ms) + " " + item.title + "\n";
  // A listing of the chapters found is attached to every failure message below.
  SCOPED_TRACE("chapters:\n" + found);

  ASSERT_FALSE(outline->empty());
  // The first chapter must begin at the first sentence, and the start times must strictly rise.
  EXPECT_EQ(outline->front().start_ms, fixture.sentences.front().start_ms);
  for (std::size_t i = 1; i < outline->size(); ++i) {
    EXPECT_LT((*outline)[i - 1].start_ms, (*outline)[i].start_ms);
  }
  for (std::size_t topic : fixture.topic_starts) {
    const std::int64_t written = fixture.sentences[topic].start_ms;
    // Each topic change written in the fixture needs some chapter within tolerance_ms of it, on
    // either side.
    const bool matched = std::ranges::any_of(*outline, [&](const OutlineItem& item) {
      return std::abs(item.start_ms - written) <= GetParam().tolerance_ms;
    });
    EXPECT_TRUE(matched) << "no chapter near the topic change at " << clock_time(written);
  }
  // No more than one chapter besides each topic written.
  EXPECT_LE(outline->size(), fixture.topic_starts.size() * 2);
  for (const OutlineItem& item : *outline) {
    EXPECT_FALSE(item.title.empty());
    // An empty label set means the chapter's text quoted no sentence with a numeric speaker.
    EXPECT_FALSE(labelled_ids(item.text).empty()) << item.text;
  }
}

TEST_P(FixtureTest, EveryOverviewLineIsASentenceOfTheTranscriptWithItsSpeaker) {
  const FixtureMeeting fixture = load_fixture(GetParam().file);
  const MeetingText meeting = text_of(fixture, GetParam().language);
  auto overview = LocalEngine().overview(meeting);
  ASSERT_TRUE(overview.has_value()) << overview.error();
  // An expected line is the speaker label, the language's label separator and the sentence, so
  // this separator must match the Wording for that language.
  const std::string separator = GetParam().language == "en" ? ": " : "：";
  std::set<std::string> said;
  for (const TimedSentence& s : fixture.sentences) said.insert(s.speaker + separator + s.text);
  const std::vector<std::string> lines = lines_of(*overview);
  // These bounds mirror kMinOverviewLines and kMaxOverviewLines in the engine.
  EXPECT_GE(lines.size(), 3u);
  EXPECT_LE(lines.size(), 10u);
  for (const std::string& line : lines) EXPECT_TRUE(said.contains(line)) << line;
  EXPECT_EQ(std::set(lines.begin(), lines.end()).size(), lines.size()) << "a line repeats";
  EXPECT_EQ(LocalEngine().overview(meeting), overview) << "not deterministic";
}

TEST_P(FixtureTest, LabelsNameSpeakersOfTheTranscriptInChipForm) {
  const FixtureMeeting fixture = load_fixture(GetParam().file);
  const MeetingText meeting = text_of(fixture, GetParam().language);
  const LocalEngine engine;
  // value() throws if a part fails, which ends the test with an error rather than a failed
  // expectation.
  std::string written = engine.overview(meeting).value();
  const std::vector<OutlineItem> outline = engine.outline(meeting).value();
  const std::vector<Insight> insights = engine.insights(meeting).value();
  for (const OutlineItem& item : outline) written += item.text;
  for (const Insight& insight : insights) written += insight.content;
  const std::set<std::string> ids(fixture.speaker_ids.begin(), fixture.speaker_ids.end());
  const std::set<std::string> named = labelled_ids(written);
  // At least three distinct speakers must appear, and every id named must be one of the fixture's.
  EXPECT_GE(named.size(), 3u);
  for (const std::string& id : named) EXPECT_TRUE(ids.contains(id)) << id;
}

TEST_P(FixtureTest, TitleIsMadeOfPhrasesSaidInTheMeeting) {
  const FixtureMeeting fixture = load_fixture(GetParam().file);
  const MeetingText meeting = text_of(fixture, GetParam().language);
  auto title = LocalEngine().title(meeting);
  ASSERT_TRUE(title.has_value()) << title.error();
  std::string transcript;
  // Both sides are lowered with lower_ascii, because phrase_list may have raised the title's first
  // letter.
  for (const TimedSentence& s : fixture.sentences) transcript += lower_ascii(s.text) + "\n";
  const Wording& wording = wording_for(GetParam().language);
  std::string rest = lower_ascii(*title);
  // Turning every separator into a newline lets lines_of recover the phrases, each of which must
  // occur in the lowered transcript.
  for (const std::string& separator : {wording.last_separator, wording.list_separator}) {
    for (auto at = rest.find(separator); at != std::string::npos; at = rest.find(separator)) {
      rest.replace(at, separator.size(), "\n");
    }
  }
  for (const std::string& phrase : lines_of(rest)) {
    EXPECT_THAT(transcript, HasSubstr(phrase)) << *title;
  }
  EXPECT_EQ(LocalEngine().title(meeting), title);
}

INSTANTIATE_TEST_SUITE_P(Meetings, FixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& test) {
                           // Parameter names must be unique and alphanumeric; "en" gives English
                           // and anything else gives Chinese.
                           return test.param.language == "en" ? "English" : "Chinese";
                         });

struct ActionCase {
  std::string file;
  std::string language;
  std::string owner;
  // said is matched anywhere in the line, not as the whole sentence.
  std::string said;  // part of the sentence that names the task
};

class ActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionTest, ActionItemIsFoundWithItsOwner) {
  const ActionCase& c = GetParam();
  auto insights = LocalEngine().insights(text_of(load_fixture(c.file), c.language));
  ASSERT_TRUE(insights.has_value()) << insights.error();
  const Insight* actions = insight_titled(*insights, wording_for(c.language).actions);
  ASSERT_NE(actions, nullptr);
  const std::string separator = wording_for(c.language).label_separator;
  const auto lines = lines_of(actions->content);
  const bool found = std::ranges::any_of(lines, [&](const std::string& line) {
    // A line counts when it starts with a dash, the owner's label and the language's label
    // separator, and contains the task text anywhere after that.
    return line.starts_with("- " + c.owner + separator) && line.find(c.said) != std::string::npos;
  });
  EXPECT_TRUE(found) << actions->content;
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ActionTest,
    ::testing::Values(
        // The speaker commits to it.
        ActionCase{"english_meeting.tsv", "en", "发言人 2", "I'll write up the rollback plan"},
        ActionCase{"english_meeting.tsv", "en", "发言人 1", "I'll take the access reviews"},
        // Asked of someone who accepts in the next sentence.
        ActionCase{"english_meeting.tsv", "en", "发言人 3",
                   "Priya, can you send the revised pricing sheet"},
        ActionCase{"english_meeting.tsv", "en", "发言人 4", "draft the maintenance notice"},
        ActionCase{"english_meeting.tsv", "en", "发言人 2", "lend one engineer"},
        ActionCase{"chinese_meeting.tsv", "zh-CN", "发言人 2", "我来负责并行转写的上线"},
        ActionCase{"chinese_meeting.tsv", "zh-CN", "发言人 2", "能不能先给这三家客户开通测试版本"},
        ActionCase{"chinese_meeting.tsv", "zh-CN", "发言人 4", "麻烦运维同事评估一下"},
        ActionCase{"chinese_meeting.tsv", "zh-CN", "发言人 3", "我来准备一个演示工作空间"}));

TEST(LocalEngineInsights, DecisionsOpenQuestionsAndFiguresAreQuotedWithTheirTimes) {
  struct Case {
    std::string file;
    std::string language;
    std::string decision;
    std::string open_question;
    std::string figure;
  };
  const Case cases[] = {
      {"english_meeting.tsv", "en", "Let's go with the feature flag for photo upload",
       "still unclear is whether the analytics jobs", "Saturday the twenty third"},
      {"chinese_meeting.tsv", "zh-CN", "我们决定视频文件保留三十天", "直播平台的选择先待定",
       "发布会定在下个月十八号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FixtureMeeting fixture = load_fixture(c.file);
    auto insights = LocalEngine().insights(text_of(fixture, c.language));
    ASSERT_TRUE(insights.has_value());
    const Wording& wording = wording_for(c.language);
    // A quote is found only if the insight's content holds the full sentence text followed by its
    // start time in parentheses, as clock_time formats it.
    auto quoted_with_time = [&](std::string_view title, const std::string& said) {
      const Insight* insight = insight_titled(*insights, title);
      if (insight == nullptr) return false;
      // The first fixture sentence that contains the snippet is the one whose time is checked.
      auto sentence = std::ranges::find_if(fixture.sentences, [&](const TimedSentence& s) {
        return s.text.find(said) != std::string::npos;
      });
      return sentence != fixture.sentences.end() &&
             insight->content.find(sentence->text + " (" + clock_time(sentence->start_ms) + ")") !=
                 std::string::npos;
    };
    EXPECT_TRUE(quoted_with_time(wording.decisions, c.decision));
    EXPECT_TRUE(quoted_with_time(wording.open_questions, c.open_question));
    EXPECT_TRUE(quoted_with_time(wording.dates_and_numbers, c.figure));
  }
}

TEST(LocalEngineInsights, QuestionsAreAnsweredByTheBestPassagesOrSaidToBeMissing) {
  const FixtureMeeting fixture = load_fixture("english_meeting.tsv");
  MeetingText meeting = text_of(fixture, "en");
  meeting.questions = {
      {"Database cutover", "When is the cutover planned?"},
      {"Television advertising", "Which broadcasters were booked for commercials?"}};
  auto insights = LocalEngine().insights(meeting);
  ASSERT_TRUE(insights.has_value());
  ASSERT_GE(insights->size(), 2u);
  // Answers to template questions come last, in question order, after the standard insights.
  const Insight& cutover = (*insights)[insights->size() - 2];
  const Insight& television = insights->back();
  EXPECT_EQ(cutover.title, "Database cutover");
  // Every passage is quoted as said, with its time and speaker; one of
  // them gives the date.
  std::set<std::string> quotable;
  for (const TimedSentence& s : fixture.sentences) {
    // Each quotable line is a dash, the bracketed clock time, the speaker, a colon and the
    // sentence in double quotes, which is exactly how a passage must be written.
    quotable.insert("- [" + clock_time(s.start_ms) + "] " + s.speaker + ": \"" + s.text + "\"");
  }
  const std::vector<std::string> passages = lines_of(cutover.content);
  EXPECT_LE(passages.size(), 3u);
  for (const std::string& passage : passages) EXPECT_TRUE(quotable.contains(passage)) << passage;
  EXPECT_THAT(cutover.content, HasSubstr("the cutover is on Saturday the twenty third"));
  EXPECT_EQ(television.title, "Television advertising");
  // A question with no matching passage gets this fixed English text.
  EXPECT_EQ(television.content, "Not discussed in this meeting.");
}

TEST(LocalEngineLanguage, HeadingsFollowTheOutputLanguageWhileQuotesStayAsSaid) {
  const FixtureMeeting fixture = load_fixture("english_meeting.tsv");
  MeetingText meeting = text_of(fixture, "en");
  meeting.output_language = "zh-CN";
  auto insights = LocalEngine().insights(meeting);
  ASSERT_TRUE(insights.has_value());
  // The heading comes from the zh-CN Wording while the quoted sentence stays in English, joined to
  // the label by the full-width colon.
  const Insight* actions = insight_titled(*insights, "行动项");
  ASSERT_NE(actions, nullptr);
  EXPECT_THAT(actions->content, HasSubstr("发言人 2：I'll write up the rollback plan"));
  // Languages the engine has no headings for get English ones.
  meeting.output_language = "de";
  const std::vector<Insight> in_german = LocalEngine().insights(meeting).value();
  EXPECT_NE(insight_titled(in_german, "Action items"), nullptr);
}

TEST(LocalEngineEdges, AnEmptyOrWordlessTranscriptGivesEmptyPartsAndNoTitle) {
  // An empty transcript and one of two short replies must each give no title, an empty overview
  // and no insights.
  for (const std::vector<TimedSentence>& sentences :
       {std::vector<TimedSentence>{},
        std::vector<TimedSentence>{{0, 900, "发言人 1", "Okay."},
                                   {1000, 1500, "", "Yeah, sure."}}}) {
    MeetingText meeting;
    meeting.sentences = sentences;
    meeting.language = meeting.output_language = "en";
    const LocalEngine engine;
    EXPECT_EQ(engine.title(meeting), std::unexpected(std::string(analysis_error::kNoWords)));
    EXPECT_EQ(engine.overview(meeting), std::string());
    EXPECT_TRUE(engine.insights(meeting).value().empty());
    const auto outline = engine.outline(meeting).value();
    // A non-empty transcript yields one chapter here, whose title falls back to its clock time
    // when no key phrase is found.
    EXPECT_EQ(outline.size(), sentences.empty() ? 0u : 1u);
  }
}

TEST(LocalEngineEdges, ShortMeetingIsOneChapterFromItsFirstSentence) {
  MeetingText meeting;
  meeting.language = meeting.output_language = "en";
  // The three sentences span 4,000 to 19,000 ms, well under the 90 s chapter floor, and the test
  // expects them to form a single chapter.
  meeting.sentences = {
      {4000, 9000, "发言人 1", "The budget review for the marketing team is next."},
      {9500, 15000, "发言人 2", "Marketing spent eighty percent of the budget already."},
      {15500, 19000, "发言人 1", "Then the budget for events needs a second look."}};
  auto outline = LocalEngine().outline(meeting);
  ASSERT_TRUE(outline.has_value());
  ASSERT_EQ(outline->size(), 1u);
  EXPECT_EQ(outline->front().start_ms, 4000);
  // Matching "udget" accepts both "budget" and the capitalized "Budget" that phrase_list produces
  // when it leads the title.
  EXPECT_THAT(outline->front().title, HasSubstr("udget"));
}

TEST(SpeakerLabels, NumericIdsBecomeChipLabelsOthersStayUnlabelled) {
  EXPECT_EQ(speaker_label("3"), "发言人 3");
  EXPECT_EQ(speaker_label("12"), "发言人 12");
  EXPECT_EQ(speaker_label("Unknown"), "");
  EXPECT_EQ(speaker_label(""), "");
  // A mixed id is rejected because every character must be a digit.
  EXPECT_EQ(speaker_label("2a"), "");
}

TEST(ClockTime, MinutesAndSecondsWithHoursFromOneHourOn) {
  // 309'999 ms truncates to 309 s, which is 5 min 9 s. 3'909'000 ms is 3909 s, which is 1 h 5 min
  // 9 s. A negative time clamps to zero.
  const std::pair<std::int64_t, std::string> cases[] = {{0, "00:00"},
                                                        {309'999, "05:09"},
                                                        {3'599'000, "59:59"},
                                                        {3'909'000, "01:05:09"},
                                                        {-5, "00:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(clock_time(ms), text) << ms;
}

}  // namespace
}  // namespace skivra::server::analysis
