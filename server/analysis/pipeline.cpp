/*
 * Runs one analysis of a stored meeting. Pipeline::run skips deleted or live meetings, waits until
 * it holds the meeting's lease in AnalysisRuns, reads the meeting again and hands it to a Run.
 * Run::analyse reads the transcript, template and output language with read_meeting_text. It then
 * produces the title (only for an untitled meeting) and whichever of overview, outline and
 * insights the template enables, in that order. Each step checks for a stop, renews the lease,
 * asks the engine and either stores the result with its status bit or records the part's failure.
 * The lease is released after the analysis, whatever its outcome.
 */
#include "analysis/pipeline.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "analysis/terms.hpp"
#include "store/accounts.hpp"
#include "store/analysis_runs.hpp"
#include "store/documents.hpp"
#include "store/meetings.hpp"

namespace skivra::server::analysis {
namespace {

using Json = nlohmann::json;

// Only the first sentences are read to tell the transcript's language.
constexpr std::size_t kLanguageSample = 50;

// A missing section, or one that is not an object, counts as enabled, as does a section with no
// "enabled" key; an explicit false switches the part off.
bool enabled(const Json& settings, const char* section) {
  const Json& part = settings.is_object() ? settings.value(section, Json()) : Json();
  return !part.is_object() || part.value("enabled", true);
}

// Empty or whitespace-only text gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The meeting's language as recorded, or as its words look.
std::string transcript_language(const store::Meeting& meeting,
                                const std::vector<TimedSentence>& sentences) {
  // A recorded language that is neither empty nor "auto" wins; otherwise the first 50 sentences
  // decide, giving "zh" when mostly CJK and "en" otherwise.
  if (meeting.language && !meeting.language->empty() && *meeting.language != "auto") {
    return *meeting.language;
  }
  std::string sample;
  for (std::size_t i = 0; i < sentences.size() && i < kLanguageSample; ++i) {
    sample += sentences[i].text + "\n";
  }
  return mostly_cjk(sample) ? "zh" : "en";
}

std::string outline_json(const std::vector<OutlineItem>& outline) {
  Json items = Json::array();
  for (const OutlineItem& item : outline) {
    items.push_back(
        {{"start_time", item.start_ms}, {"title", item.title}, {"text", item.text}, {"depth", 0}});
  }
  // Every item has depth 0. The replace handler writes invalid UTF-8 as U+FFFD instead of
  // throwing, and non-ASCII text is written as it is.
  return items.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string insights_json(const std::vector<Insight>& insights) {
  Json items = Json::array();
  for (const Insight& insight : insights) {
    items.push_back({{"insight_title", insight.title}, {"insight_content", insight.content}});
  }
  return items.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One run over one meeting, holding its lease.
class Run {
 public:
  // Run keeps references to the database, engine, clock, options and meeting, so it must not
  // outlive the call that made it; updates are made as the owner in the meeting's workspace.
  Run(store::Database& database, const Engine& engine,
      const std::function<std::int64_t()>& clock_ms, const PipelineOptions& options,
      std::string_view holder, const store::Meeting& meeting)
      : database_(database),
        engine_(engine),
        clock_ms_(clock_ms),
        options_(options),
        holder_(holder),
        meeting_(meeting),
        caller_{meeting.owner_id, meeting.workspace_id} {}

  Result<RunReport> analyse(const std::function<bool()>& should_stop) {
    auto text = read_meeting_text(database_, meeting_);
    if (!text) return std::unexpected(text.error());
    const Parts& parts = text->parts;
    RunReport report;
    // A step first checks for a stop, then renews the lease, and a lease held by another holder
    // ends it with kLeaseLost before the engine is asked. The outer error of produce is a store
    // failure. A non-empty inner text is the engine's reason, recorded for that part, and the step
    // succeeds if that record is stored.
    auto step = [&](std::string_view part, auto produce) -> Result<void> {
      if (should_stop()) return std::unexpected(std::string(analysis_error::kStopped));
      auto held = runs().hold(meeting_.id, holder_, clock_ms_(), options_.lease_ms);
      if (!held) return std::unexpected(held.error());
      if (!*held) return std::unexpected(std::string(analysis_error::kLeaseLost));
      auto outcome = produce();
      if (!outcome) return std::unexpected(outcome.error());
      if (!outcome->empty()) {
        report.failed[std::string(part)] = *outcome;
        return runs().record_failure(meeting_.id, part, *outcome, now());
      }
      report.landed.emplace_back(part);
      return runs().clear_failure(meeting_.id, part);
    };
    // The title is produced only for a meeting whose title is blank.
    if (trimmed(meeting_.title).empty()) {
      SKIVRA_STORE_CHECK(step(kTitlePart, [&] { return land_title(*text); }));
    }
    if (parts.overview) {
      SKIVRA_STORE_CHECK(step(kOverviewPart, [&] {
        return land(engine_.overview(*text), store::kSummarized,
                    [](store::MeetingChanges& c, std::string summary) { c.summary = summary; });
      }));
    }
    if (parts.outline) {
      SKIVRA_STORE_CHECK(step(kOutlinePart, [&] {
        return land(engine_.outline(*text), store::kOutlined,
                    [](store::MeetingChanges& c, const std::vector<OutlineItem>& outline) {
                      c.outline = outline_json(outline);
                    });
      }));
    }
    if (parts.insights) {
      SKIVRA_STORE_CHECK(step(kInsightsPart, [&] {
        return land(engine_.insights(*text), store::kInsightsReady,
                    [](store::MeetingChanges& c, const std::vector<Insight>& insights) {
                      c.insights = insights_json(insights);
                    });
      }));
    }
    return report;
  }

 private:
  // The store takes whole seconds, while the clock gives milliseconds.
  std::int64_t now() const { return clock_ms_() / 1000; }
  store::AnalysisRuns runs() const { return store::AnalysisRuns(database_); }

  // Stores an engine's result with its status bit. The outer result fails
  // when the store does; the inner text is the engine's failure, empty when
  // the part landed.
  template <class T, class Apply>
  Result<std::string> land(const Result<T>& result, std::int64_t status, Apply apply) const {
    // Returning the error text as a value makes it the inner reason, so an engine failure does not
    // fail the outer store result.
    if (!result) return result.error();
    store::MeetingChanges changes;
    changes.set_status = status;
    apply(changes, *result);
    auto updated = store::Meetings(database_).update(caller_, meeting_.token, changes, now());
    if (!updated) return std::unexpected(updated.error());
    return std::string();
  }

  Result<std::string> land_title(const MeetingText& text) const {
    auto title = engine_.title(text);
    if (!title) return title.error();
    // The owner may have named the meeting while the engine worked.
    store::Meetings meetings(database_);
    auto current = meetings.find(meeting_.token);
    if (!current) return std::unexpected(current.error());
    // A title set meanwhile is kept, and the part still counts as landed.
    if (!trimmed(current->title).empty()) return std::string();
    store::MeetingChanges changes;
    changes.title = *title;
    auto updated = meetings.update(caller_, meeting_.token, changes, now());
    if (!updated) return std::unexpected(updated.error());
    return std::string();
  }

  store::Database& database_;
  const Engine& engine_;
  const std::function<std::int64_t()>& clock_ms_;
  const PipelineOptions& options_;
  std::string holder_;
  const store::Meeting& meeting_;
  store::Caller caller_;
};

}  // namespace

Result<MeetingText> read_meeting_text(store::Database& database, const store::Meeting& meeting) {
  // The transcript and template are read as the meeting's owner in its workspace.
  const store::Caller owner_caller{meeting.owner_id, meeting.workspace_id};
  auto transcript = store::Meetings(database).transcript(owner_caller, meeting.token);
  if (!transcript) return std::unexpected(transcript.error());
  auto stored = store::Templates(database).get(meeting.workspace_id, meeting.owner_id);
  if (!stored) return std::unexpected(stored.error());
  auto owner = store::Accounts(database).user_by_id(meeting.owner_id);
  if (!owner) return std::unexpected(owner.error());

  MeetingText text;
  for (const store::Sentence& s : *transcript) {
    text.sentences.push_back({s.start_ms, s.end_ms, speaker_label(s.speaker_id), s.text});
  }
  text.language = transcript_language(meeting, text.sentences);
  // With no owner, or an unset or empty language, the output follows the transcript: an untagged
  // "zh" transcript is written in zh.
  const std::optional<std::string> asked = *owner ? (*owner)->language : std::nullopt;
  text.output_language = asked && !asked->empty() ? *asked : text.language;
  TemplateChoice choice = read_template(*stored);
  text.parts = choice.parts;
  text.questions = std::move(choice.questions);
  text.instructions = std::move(choice.instructions);
  return text;
}

TemplateChoice read_template(const std::optional<std::string>& stored) {
  // Invalid JSON parses without throwing to a discarded value that is not an object, so every part
  // stays enabled and no questions or instructions are taken.
  const Json settings = stored ? Json::parse(*stored, nullptr, false) : Json();
  TemplateChoice choice;
  choice.parts = {enabled(settings, "overview"), enabled(settings, "outline"),
                  enabled(settings, "insight")};
  const Json insight = settings.is_object() ? settings.value("insight", Json()) : Json();
  if (!insight.is_object()) return choice;
  const Json items = insight.value("items", Json::array());
  // Items that are not objects or have a blank title are skipped, and a missing or non-string
  // description becomes empty.
  for (const Json& item : items.is_array() ? items : Json::array()) {
    if (!item.is_object()) continue;
    const Json title = item.value("insight", Json());
    const Json description = item.value("description", Json());
    if (!title.is_string() || trimmed(title.get<std::string>()).empty()) continue;
    choice.questions.push_back(
        {title.get<std::string>(), description.is_string() ? description.get<std::string>() : ""});
  }
  const Json prompt = insight.value("custom_prompt", Json());
  if (prompt.is_string()) choice.instructions = prompt.get<std::string>();
  return choice;
}

Pipeline::Pipeline(store::Database& database, const Engine& engine,
                   std::function<std::int64_t()> clock_ms, PipelineOptions options)
    : database_(database), engine_(engine), clock_ms_(std::move(clock_ms)), options_(options) {}

Result<RunReport> Pipeline::run(std::string_view token, std::string_view holder,
                                const std::function<bool()>& should_stop) const {
  store::Meetings meetings(database_);
  store::AnalysisRuns runs(database_);
  auto meeting = meetings.find(token);
  // A meeting that no longer exists is reported as skipped, not as an error.
  if (!meeting && meeting.error() == store::library_error::kNotFound) {
    return RunReport{.skipped = meeting.error()};  // deleted since it was queued
  }
  if (!meeting) return std::unexpected(meeting.error());
  if (store::is_live(*meeting)) {
    return RunReport{.skipped = std::string(analysis_error::kLiveMeeting)};
  }
  // The loop polls for the lease every wait_ms, and a stop is checked only after a failed try, so
  // a free lease is taken even when a stop was asked.
  for (;;) {
    auto held = runs.hold(meeting->id, holder, clock_ms_(), options_.lease_ms);
    if (!held) return std::unexpected(held.error());
    if (*held) break;
    if (should_stop()) return std::unexpected(std::string(analysis_error::kStopped));
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.wait_ms));
  }
  // Read again: the run that held the meeting may have titled it.
  auto current = meetings.find(token);
  // A failed reread still reaches the release below.
  Result<RunReport> report =
      current ? Run(database_, engine_, clock_ms_, options_, holder, *current).analyse(should_stop)
              : std::unexpected(current.error());
  auto released = runs.release(meeting->id, holder);
  // A release failure replaces only a successful report, so it never hides an analysis error.
  if (!released && report) return std::unexpected(released.error());
  return report;
}

}  // namespace skivra::server::analysis
