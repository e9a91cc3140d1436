/*
 * Tests the analysis Pipeline against a real database in a fresh temporary directory, with one
 * owner account made per test. Each test builds meetings from transcript fixture files and calls
 * run(), which creates a Pipeline with a fixed clock and a should_stop that never fires. The
 * engine varies by test. LocalEngine is used as is. TestEngine wraps it to fail one chosen part,
 * slow every call down and count calls that overlap. A scripted model answers from model_answer,
 * in a readable or an unreadable shape. Assertions read back stored fields, status bits and
 * recorded failure reasons, and one test drives the same work through the job queue.
 */
#include "analysis/pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "analysis/job.hpp"
#include "analysis/local_engine.hpp"
#include "analysis/model_answers.hpp"
#include "analysis/testing/fixture.hpp"
#include "analysis/testing/model_stand_in.hpp"
#include "crypto/secrets.hpp"
#include "store/accounts.hpp"
#include "store/analysis_runs.hpp"
#include "store/documents.hpp"
#include "store/jobs.hpp"
#include "store/meetings.hpp"

namespace skivra::server::analysis {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every clock in these tests returns this value, so leases and timestamps are fixed; the store
// calls take seconds, hence the divisions by 1000.
constexpr std::int64_t kNowMs = 1781524800000;  // 2026-06-15T12:00:00Z
// The three status bits the pipeline sets for overview, outline and insights; tests mask status
// with this so other bits do not affect the comparisons.
constexpr std::int64_t kAllParts = store::kSummarized | store::kOutlined | store::kInsightsReady;

// Pairs each fixture sentence with the speaker id at the same index, so speaker_ids must be at
// least as long as sentences.
std::vector<store::Sentence> stored_sentences(const testing::FixtureMeeting& fixture) {
  std::vector<store::Sentence> out;
  for (std::size_t i = 0; i < fixture.sentences.size(); ++i) {
    const TimedSentence& s = fixture.sentences[i];
    out.push_back({s.start_ms, s.end_ms, fixture.speaker_ids[i], s.text});
  }
  return out;
}

// The local engine, with chosen parts failing and every call counted while
// it runs.
class TestEngine final : public Engine {
 public:
  // call() fails the part whose name equals this, without reaching LocalEngine; the failure test
  // clears it to let every part through on the next run.
  std::string failing_part;
  // Each call sleeps this long while it is counted as running. This widens the window in which two
  // overlapping runs would push most_running above 1.
  std::chrono::milliseconds pause{0};
  // Mutable atomics, because the engine methods are const and two runs on two threads may call
  // them at once.
  mutable std::atomic<int> running{0};
  mutable std::atomic<int> most_running{0};

  Result<std::string> title(const MeetingText& m) const override {
    return call("title", [&] { return local_.title(m); });
  }
  Result<std::string> overview(const MeetingText& m) const override {
    return call("overview", [&] { return local_.overview(m); });
  }
  Result<std::vector<OutlineItem>> outline(const MeetingText& m) const override {
    return call("outline", [&] { return local_.outline(m); });
  }
  Result<std::vector<Insight>> insights(const MeetingText& m) const override {
    return call("insights", [&] { return local_.insights(m); });
  }

 private:
  template <class Produce>
  auto call(std::string_view part, Produce produce) const -> decltype(produce()) {
    // The increment counts this call, and most_running keeps the largest count seen; when runs
    // never overlap it stays at 1.
    const int now_running = ++running;
    most_running = std::max(most_running.load(), now_running);
    std::this_thread::sleep_for(pause);
    // The failing part gets exactly "the <part> engine broke", which is the reason the failure
    // test expects to find stored under that part.
    decltype(produce()) result = part == failing_part
                                     ? std::unexpected("the " + std::string(part) + " engine broke")
                                     : produce();
    // Decremented only after the result exists, so the count covers the pause and the produce call
    // alike.
    --running;
    return result;
  }
  LocalEngine local_;
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto::init());
    // A random suffix gives each test its own directory and database, so no state carries between
    // tests.
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-analysis-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    auto opened = store::Database::open(dir_ / "test.db", 6);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    // owner_ keeps the user's id and default workspace; meetings and templates below are created
    // under this pair.
    auto user = store::Accounts(*db_).find_or_create({"owner@example.com", "Owner", std::nullopt},
                                                     kNowMs / 1000);
    ASSERT_TRUE(user) << user.error();
    owner_ = {user->id, user->default_workspace_id};
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only appear in functions
  // returning void. Meetings are created paid, with an optional title; an empty title lets the
  // title part run.
  std::string meeting_with(const std::string& fixture_file, const std::string& title = "") {
    store::Meetings meetings(*db_);
    auto made = meetings.create(owner_, {.title = title, .payed = true}, kNowMs / 1000);
    EXPECT_TRUE(made) << made.error();
    EXPECT_TRUE(meetings.replace_transcript(
        owner_, made->token, stored_sentences(testing::load_fixture(fixture_file)), kNowMs / 1000));
    return made->token;
  }
  // Stores the template for the owner's workspace; the loop tests write a new one before each
  // case's meeting is created and run.
  void set_template(const Json& settings) {
    ASSERT_TRUE(store::Templates(*db_).put(owner_.workspace_id, owner_.user_id, settings.dump(),
                                           kNowMs / 1000));
  }
  // Builds a new Pipeline per call with the fixed clock. should_stop always answers false, so a
  // run waits as long as another holder's lease stands.
  Result<RunReport> run(const Engine& engine, const std::string& token,
                        const std::string& holder = "test") {
    return Pipeline(*db_, engine, [] { return kNowMs; }).run(token, holder, [] { return false; });
  }
  // value() throws when the token is unknown, so this is only used for meetings the test made.
  store::Meeting meeting(const std::string& token) {
    return store::Meetings(*db_).find(token).value();
  }
  // The stored failure reasons of a meeting, keyed by part name as RunReport::failed is.
  std::map<std::string, std::string> failures(const std::string& token) {
    return store::AnalysisRuns(*db_).failures(meeting(token).id).value();
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::Database> db_;
  store::Caller owner_;
};

// A full LocalEngine run on an untitled meeting. It checks the JSON shapes stored for the page:
// outline items with integer start_time, title, text and depth 0, and insights with insight_title
// and insight_content.
TEST_F(PipelineTest, EveryPartLandsInTheShapeThePageReads) {
  const std::string token = meeting_with("english_meeting.tsv");
  auto report = run(LocalEngine(), token);
  ASSERT_TRUE(report) << report.error();
  EXPECT_THAT(report->landed, ElementsAre("title", "overview", "outline", "insights"));
  EXPECT_TRUE(report->failed.empty());

  const store::Meeting m = meeting(token);
  EXPECT_FALSE(m.title.empty());
  EXPECT_EQ(m.status & kAllParts, kAllParts);
  ASSERT_TRUE(m.summary);
  // The overview names speakers by the label the transcript store gives them, not by raw ids.
  EXPECT_THAT(*m.summary, HasSubstr("发言人 "));
  const Json outline = Json::parse(m.outline.value());
  ASSERT_TRUE(outline.is_array());
  ASSERT_GE(outline.size(), 5u);
  for (const Json& item : outline) {
    EXPECT_TRUE(item.at("start_time").is_number_integer());
    EXPECT_TRUE(item.at("title").is_string());
    EXPECT_TRUE(item.at("text").is_string());
    EXPECT_EQ(item.at("depth"), 0);
  }
  const Json insights = Json::parse(m.insights.value());
  ASSERT_TRUE(insights.is_array());
  ASSERT_FALSE(insights.empty());
  EXPECT_EQ(insights[0].at("insight_title"), "Action items");
  for (const Json& insight : insights) EXPECT_TRUE(insight.at("insight_content").is_string());
}

TEST_F(PipelineTest, TemplateSwitchesDecideWhichPartsAreMade) {
  struct Case {
    bool overview, outline, insight;
  };
  // Four switch combinations, including all off. Every meeting has a title, so the title part
  // never runs and only the switches decide what is stored.
  for (const Case c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false},
                       Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.overview << c.outline << c.insight);
    set_template({{"overview", {{"enabled", c.overview}}},
                  {"outline", {{"enabled", c.outline}}},
                  {"insight", {{"enabled", c.insight}, {"items", Json::array()}}}});
    // A fresh meeting for each case, because a rerun on one meeting would replace rather than
    // reflect the earlier case.
    const std::string token = meeting_with("english_meeting.tsv", "Weekly leads");
    ASSERT_TRUE(run(LocalEngine(), token));
    const store::Meeting m = meeting(token);
    EXPECT_EQ(m.summary.has_value(), c.overview);
    EXPECT_EQ(m.outline.has_value(), c.outline);
    EXPECT_EQ(m.insights.has_value(), c.insight);
    EXPECT_EQ((m.status & store::kSummarized) != 0, c.overview);
    EXPECT_EQ((m.status & store::kOutlined) != 0, c.outline);
    EXPECT_EQ((m.status & store::kInsightsReady) != 0, c.insight);
    EXPECT_EQ(m.title, "Weekly leads") << "a meeting with a title keeps it";
  }
}

// Template questions with a blank insight title are dropped. The others follow the standard
// insights in template order, so Pricing comes second to last and Hiring last.
TEST_F(PipelineTest, TemplateQuestionsFollowTheStandardInsights) {
  set_template(
      {{"overview", {{"enabled", true}}},
       {"outline", {{"enabled", true}}},
       {"insight",
        {{"enabled", true},
         {"items",
          {{{"insight", "Pricing"}, {"description", "What did customers say about seats?"}},
           {{"insight", "  "}, {"description", "untitled items are not asked"}},
           {{"insight", "Hiring"}, {"description", "Which roles are open?"}}}},
         {"custom_prompt", "Keep it short."}}}});
  const std::string token = meeting_with("english_meeting.tsv");
  ASSERT_TRUE(run(LocalEngine(), token));
  const Json insights = Json::parse(meeting(token).insights.value());
  ASSERT_GE(insights.size(), 2u);
  EXPECT_EQ(insights[insights.size() - 2].at("insight_title"), "Pricing");
  EXPECT_EQ(insights.back().at("insight_title"), "Hiring");
  EXPECT_THAT(insights.back().at("insight_content").get<std::string>(), HasSubstr("roles"));
}

// With outline failing, the report keeps the order of the other three parts. The outline status
// bit stays clear, and only outline has a stored reason.
TEST_F(PipelineTest, AFailingPartRecordsItsReasonWhileTheOthersLand) {
  const std::string token = meeting_with("english_meeting.tsv");
  TestEngine engine;
  engine.failing_part = "outline";
  auto report = run(engine, token);
  ASSERT_TRUE(report) << report.error();
  EXPECT_THAT(report->landed, ElementsAre("title", "overview", "insights"));
  const store::Meeting broken = meeting(token);
  EXPECT_FALSE(broken.outline);
  EXPECT_EQ(broken.status & store::kOutlined, 0);
  EXPECT_TRUE(broken.summary);
  EXPECT_TRUE(broken.insights);
  EXPECT_EQ(failures(token),
            (std::map<std::string, std::string>{{"outline", "the outline engine broke"}}));

  // The next run that succeeds clears the reason.
  engine.failing_part.clear();
  ASSERT_TRUE(run(engine, token));
  EXPECT_TRUE(meeting(token).outline);
  EXPECT_TRUE(failures(token).empty());
}

// LocalEngine is expected to give the same output for the same transcript. The second run does not
// retitle, because the meeting now has the title from the first run.
TEST_F(PipelineTest, AReRunReplacesEarlierResultsWithoutDuplicating) {
  const std::string token = meeting_with("english_meeting.tsv");
  ASSERT_TRUE(run(LocalEngine(), token));
  const store::Meeting first = meeting(token);
  ASSERT_TRUE(run(LocalEngine(), token));
  const store::Meeting again = meeting(token);
  EXPECT_EQ(again.summary, first.summary);
  EXPECT_EQ(again.outline, first.outline);
  EXPECT_EQ(again.insights, first.insights);
  EXPECT_EQ(again.title, first.title) << "the title made by the first run stays";

  // After the transcript is replaced the results are the new transcript's alone.
  ASSERT_TRUE(store::Meetings(*db_).replace_transcript(
      owner_, token, stored_sentences(testing::load_fixture("chinese_meeting.tsv")),
      kNowMs / 1000));
  // Comparing with a new meeting built from the same replaced transcript shows that nothing from
  // the old transcript's results survives.
  ASSERT_TRUE(run(LocalEngine(), token));
  const store::Meeting edited = meeting(token);
  const std::string other = meeting_with("chinese_meeting.tsv", "other");
  ASSERT_TRUE(run(LocalEngine(), other));
  EXPECT_EQ(edited.summary, meeting(other).summary);
  EXPECT_EQ(edited.outline, meeting(other).outline);
  EXPECT_EQ(edited.insights, meeting(other).insights);
}

// Two threads run one meeting under different holders, and each engine call pauses 30 ms.
// most_running == 1 shows their engine calls never overlapped.
TEST_F(PipelineTest, RunsOfOneMeetingNeverInterleave) {
  const std::string token = meeting_with("chinese_meeting.tsv");
  TestEngine engine;
  engine.pause = std::chrono::milliseconds(30);
  Result<RunReport> first;
  Result<RunReport> second;
  std::thread a([&] { first = run(engine, token, "first"); });
  std::thread b([&] { second = run(engine, token, "second"); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(engine.most_running.load(), 1);
  // Whichever ran second found the title made by the first.
  EXPECT_EQ(first->landed.size() + second->landed.size(), 7u);
}

// "elsewhere" holds the lease from kNowMs for 60'000 ms. With wait_ms = 1, should_stop turns true
// on its fourth look, so the run fails with kStopped and stores nothing.
TEST_F(PipelineTest, ARunWaitsForAnotherHoldersLeaseUntilToldToStop) {
  const std::string token = meeting_with("chinese_meeting.tsv");
  store::AnalysisRuns runs(*db_);
  ASSERT_TRUE(runs.hold(meeting(token).id, "elsewhere", kNowMs, 60'000).value());
  int looks = 0;
  auto stopped =
      Pipeline(*db_, LocalEngine(), [] { return kNowMs; }, {.wait_ms = 1}).run(token, "here", [&] {
        return ++looks > 3;
      });
  EXPECT_EQ(stopped, std::unexpected(std::string(analysis_error::kStopped)));
  EXPECT_FALSE(meeting(token).summary);
  // Once that lease has run out, the meeting is taken over.
  auto later = Pipeline(*db_, LocalEngine(), [] { return kNowMs + 60'000; }).run(token, "here", [] {
    return false;
  });
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(meeting(token).summary);
}

// The owner's language decides the language of generated titles. The insight content still quotes
// the English transcript sentence as spoken.
TEST_F(PipelineTest, ResultsAreWrittenInTheAccountsSummaryLanguage) {
  ASSERT_TRUE(store::Accounts(*db_).set_language(owner_.user_id, "zh-CN"));
  const std::string token = meeting_with("english_meeting.tsv");
  ASSERT_TRUE(run(LocalEngine(), token));
  const Json insights = Json::parse(meeting(token).insights.value());
  EXPECT_EQ(insights[0].at("insight_title"), "行动项");
  EXPECT_THAT(insights[0].at("insight_content").get<std::string>(),
              HasSubstr("I'll write up the rollback plan"));
}

// A notepad meeting that is still recording, and a token with no meeting, both give a successful
// report that only sets skipped.
TEST_F(PipelineTest, LiveAndDeletedMeetingsAreSkipped) {
  store::Meetings meetings(*db_);
  auto live =
      meetings.create(owner_, {.kind = "notepad", .recording_status = "recording"}, kNowMs / 1000);
  ASSERT_TRUE(live);
  auto report = run(LocalEngine(), live->token);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->skipped, analysis_error::kLiveMeeting);
  EXPECT_FALSE(meeting(live->token).summary);

  auto gone = run(LocalEngine(), "no-such-meeting");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->skipped, store::library_error::kNotFound);
}

// Answers a model might give, by prompt; `broken` names the parts answered
// in a shape that cannot be read.
server::testing::ChatAnswer model_answer(std::string_view kind,
                                         const std::set<std::string>& broken) {
  using server::testing::text_stream;
  // Only outline and insights react to bad; title and overview are answered the same either way.
  const bool bad = broken.contains(std::string(kind));
  if (kind == "title") return text_stream("Weekly leads review");
  if (kind == "overview")
    return text_stream("发言人 1 ran the meeting; the release ships Thursday.");
  // The unreadable outline is a numbered list, not JSON (kNotJson). The readable one uses chapters
  // with start_ms, title and summary, which the pipeline stores as start_time, title and text.
  if (kind == "outline") {
    return text_stream(
        bad ? "1. Release status\n2. Database migration"
            : R"({"chapters": [{"start_ms": 0, "title": "Release", "summary": "发言人 2 reports."},
                                              {"start_ms": 262780, "title": "Migration", "summary": "Cutover."}]})");
  }
  // Four standard insight titles. The unreadable answer gives "insights" as a string rather than
  // an array (kInsightsShape).
  Json items = Json::array();
  for (const char* title : {"Action items", "Decisions", "Open questions", "Dates and numbers"}) {
    items.push_back({{"title", title}, {"content", "发言人 2 builds the release candidate."}});
  }
  return text_stream(bad ? R"({"insights": "none"})" : Json{{"insights", items}}.dump());
}

TEST_F(PipelineTest, MalformedModelAnswersFailTheirPartWhileTheOthersLand) {
  const std::string token = meeting_with("english_meeting.tsv");
  const testing::ModelStandIn broken([](std::string_view kind, const std::string&) {
    return model_answer(kind, {"outline", "insights"});
  });
  auto report = run(broken.engine(), token);
  ASSERT_TRUE(report) << report.error();
  EXPECT_THAT(report->landed, ElementsAre("title", "overview"));
  EXPECT_EQ(failures(token), (std::map<std::string, std::string>{
                                 {"outline", std::string(model_error::kNotJson)},
                                 {"insights", std::string(model_error::kInsightsShape)}}));
  const store::Meeting first = meeting(token);
  EXPECT_EQ(first.title, "Weekly leads review");
  EXPECT_EQ(first.summary, "发言人 1 ran the meeting; the release ships Thursday.");
  EXPECT_FALSE(first.outline);
  EXPECT_FALSE(first.insights);
  // Only the overview bit is set, since the title has no bit in kAllParts and the other two parts
  // failed.
  EXPECT_EQ(first.status & kAllParts, store::kSummarized);

  // Answered properly the next time, every part lands and the reasons go.
  const testing::ModelStandIn sound(
      [](std::string_view kind, const std::string&) { return model_answer(kind, {}); });
  ASSERT_TRUE(run(sound.engine(), token));
  const store::Meeting again = meeting(token);
  EXPECT_EQ(again.status & kAllParts, kAllParts);
  EXPECT_TRUE(failures(token).empty());
  const Json outline = Json::parse(again.outline.value());
  ASSERT_EQ(outline.size(), 2u);
  EXPECT_EQ(outline[1].at("start_time"), 262780);
  EXPECT_EQ(outline[1].at("text"), "Cutover.");
  const Json insights = Json::parse(again.insights.value());
  ASSERT_EQ(insights.size(), 4u);
  EXPECT_EQ(insights[0].at("insight_title"), "Action items");
  EXPECT_EQ(insights[0].at("insight_content"), "发言人 2 builds the release candidate.");
}

// The title is asked for only when the meeting has none. A titled meeting with every switch off is
// never sent to the model, and an untitled one is asked only for a title.
TEST_F(PipelineTest, TheModelIsAskedOnlyForThePartsTheTemplateEnables) {
  const struct {
    bool overview, outline, insight;
    const char* title;
    std::vector<std::string> asked;
  } cases[] = {
      {true, true, true, "", {"title", "overview", "outline", "insights"}},
      {false, true, false, "Weekly leads", {"outline"}},
      {true, false, true, "Weekly leads", {"overview", "insights"}},
      {false, false, false, "Weekly leads", {}},
      {false, false, false, "", {"title"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.asked));
    set_template({{"overview", {{"enabled", c.overview}}},
                  {"outline", {{"enabled", c.outline}}},
                  {"insight", {{"enabled", c.insight}, {"items", Json::array()}}}});
    const testing::ModelStandIn model(
        [](std::string_view kind, const std::string&) { return model_answer(kind, {}); });
    const std::string token = meeting_with("english_meeting.tsv", c.title);
    auto report = run(model.engine(), token);
    ASSERT_TRUE(report) << report.error();
    // kinds() lists the prompts the model received, in order; each case builds a new model so
    // earlier cases do not show up.
    EXPECT_EQ(model.kinds(), c.asked);
    EXPECT_EQ(report->landed, c.asked) << "every part asked for landed";
  }
}

// The payload is JSON naming the meeting. Empty text, non-objects, a missing, empty or non-string
// meeting, and truncated JSON all give kBadPayload.
TEST(AnalysisJob, PayloadNamesTheMeeting) {
  EXPECT_EQ(meeting_of(job_payload("abc")), "abc");
  EXPECT_EQ(job_payload("abc"), R"({"meeting":"abc"})");
  for (const char* bad : {"", "[]", "{}", R"({"meeting":""})", R"({"meeting":5})", "{"}) {
    EXPECT_EQ(meeting_of(bad), std::unexpected(std::string(analysis_error::kBadPayload))) << bad;
  }
}

// Drives analysis through the real job queue with a wall clock and a runner polling every 20 ms.
TEST_F(PipelineTest, TheQueuedJobAnalysesTheMeeting) {
  const std::string token = meeting_with("english_meeting.tsv");
  Logger log([](std::string_view) {});
  store::Jobs queue(*db_);
  std::function<std::int64_t()> clock = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  api::Services services(*db_, api::Settings{}, log, clock);
  jobs::Runner runner(queue, {.poll_ms = 20}, clock, log);
  services.jobs = &runner;
  // Registers the analysis job handler with the runner before it starts, so the queued job has a
  // handler.
  add_job(services, std::make_shared<LocalEngine>());
  runner.start();
  auto id = enqueue_analysis(runner, token);
  ASSERT_TRUE(id) << id.error();
  std::optional<jobs::Job> job;
  // Polls at most 500 times, 20 ms apart (about 10 s), until the job leaves queued and running.
  for (int look = 0; look < 500; ++look) {
    job = queue.get(*id).value();
    if (job && job->state != jobs::State::kQueued && job->state != jobs::State::kRunning) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The runner is stopped before any ASSERT can return early from the test.
  runner.stop();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, jobs::State::kDone) << job->error.value_or("");
  EXPECT_EQ(meeting(token).status & kAllParts, kAllParts);
}

}  // namespace
}  // namespace skivra::server::analysis
