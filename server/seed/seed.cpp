/*
 * Fills one account's default workspace with demo content. seed_demo normalises the address and
 * finds or creates the account, then returns early if the workspace already has a seed mark.
 * Otherwise make_spaces creates a teamspace and the folders in kFolders, and add_meeting stores
 * each plan from meeting_plans with a seed counting up from 1. Finished meetings get a generated
 * transcript, speaker aliases, a transcribed-and-uploaded status and a local analysis run; every
 * meeting gets participants and folder links. The mark is written last, so a run that stops part
 * way leaves the workspace unmarked.
 */
#include "seed/seed.hpp"

#include <map>
#include <span>
#include <vector>

#include "analysis/local_engine.hpp"
#include "analysis/pipeline.hpp"
#include "api/auth/inputs.hpp"
#include "seed/dialogue.hpp"
#include "store/accounts.hpp"
#include "store/folders.hpp"
#include "store/meetings.hpp"
#include "store/people.hpp"
#include "store/seed_marks.hpp"

namespace skivra::server::seed {
namespace {

using store::Caller;
using store::Result;

// kDone meetings get a transcript and analysis. kTranscribing and kUnpaid meetings get only the
// meeting row, participants and folders, and kUnpaid is also stored with payed false.
enum class State { kDone, kTranscribing, kUnpaid };
enum class Language { kEnglish, kChinese };

// Where a meeting is filed: the folders made below, by name.
struct FolderPlan {
  std::string_view name;
  std::string_view scope;  // "my", "workspace" or "teamspace"
  std::string_view icon_data;
};

constexpr std::string_view kTeamspaceName = "Product team";
constexpr std::string_view kTeamspaceIcon =
    R"({"type":"icon","icon":{"color":"violet","name":"rocket"}})";
// Names must be unique and must match the names used in MeetingPlan::folders, because add_meeting
// looks them up with map::at. The scope "teamspace" is compared with store::kTeamspaceScope to
// decide which folders need the teamspace token.
constexpr FolderPlan kFolders[] = {
    {"1:1s", "my", R"({"type":"icon","icon":{"color":"blue","name":"folder"}})"},
    {"Interviews", "my", R"({"type":"emoji","emoji":"🎯"})"},
    {"Customer calls", "workspace",
     R"({"type":"icon","icon":{"color":"emerald","name":"archive"}})"},
    {"Roadmap", "teamspace", R"({"type":"icon","icon":{"color":"amber","name":"star"}})"},
};

// minutes sets both the stored duration and how long the generated transcript runs. hours_ago
// back-dates the meeting. The speaker at index i becomes speaker id i+1.
struct MeetingPlan {
  std::string_view title;
  Language language;
  std::vector<std::string_view> speakers;  // aliases of speakers "1", "2", ...; "" = the user
  int minutes;
  int hours_ago;
  State state;
  std::vector<store::Participant> participants;
  std::vector<std::string_view> folders;
};

// A plan's position gives its seed, 1 for the first up to 8 for the last, so reordering the plans
// changes every transcript. The test expects eight distinct titles, one kTranscribing plan and a
// 180-minute longest meeting.
std::vector<MeetingPlan> meeting_plans() {
  return {
      {"Weekly product sync",
       Language::kEnglish,
       {"", "Maya Chen", "Daniel Okafor"},
       32,
       2,
       State::kDone,
       {{"laura.schmidt@northwind.example", "Laura Schmidt"},
        {"maya.chen@skivra-demo.example", "Maya Chen"}},
       {"Roadmap"}},
      {"Customer discovery call — Globex",
       Language::kEnglish,
       {"", "Tom Alvarez"},
       47,
       26,
       State::kDone,
       {{"tom.alvarez@globex.example", "Tom Alvarez"}, {"nina.park@globex.example", "Nina Park"}},
       {"Customer calls"}},
      {"Q3 planning offsite",
       Language::kEnglish,
       {"", "Maya Chen", "Daniel Okafor", "Priya Nair", "Laura Schmidt"},
       180,
       74,
       State::kDone,
       {{"laura.schmidt@northwind.example", "Laura Schmidt"},
        {"peter.gibbons@initech.example", "Peter Gibbons"},
        {"priya.nair@skivra-demo.example", "Priya Nair"}},
       {"Roadmap", "Customer calls"}},
      {"产品路线图评审",
       Language::kChinese,
       {"", "王芳", "李强"},
       55,
       120,
       State::kDone,
       {{"wang.fang@hengtai.example", "王芳"}, {"li.qiang@hengtai.example", "李强"}},
       {"Roadmap"}},
      {"客户反馈周会",
       Language::kChinese,
       {"", "陈静"},
       18,
       192,
       State::kDone,
       {{"chen.jing@hengtai.example", "陈静"}},
       {"Customer calls"}},
      {"Hiring debrief: senior backend engineer",
       Language::kEnglish,
       {"", "Daniel Okafor", "Priya Nair"},
       25,
       240,
       State::kDone,
       {{"daniel.okafor@skivra-demo.example", "Daniel Okafor"}},
       {"Interviews"}},
      {"1:1 with Daniel",
       Language::kEnglish,
       {"", "Daniel Okafor"},
       28,
       0,
       State::kTranscribing,
       {{"daniel.okafor@skivra-demo.example", "Daniel Okafor"}},
       {"1:1s"}},
      {"Imported interview recording",
       Language::kEnglish,
       {"", "Guest"},
       41,
       336,
       State::kUnpaid,
       {},
       {}},
  };
}

// Counts UTF-8 code points by skipping continuation bytes of the form 10xxxxxx. For example, "好的"
// is six bytes but counts as 2, while ASCII text counts one per byte.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// A fixed pseudo-random sequence per meeting, so every run writes the same.
struct Sequence {
  std::uint32_t state;
  // Unsigned arithmetic wraps modulo 2^32, and the low 8 bits are dropped before reducing by
  // bound, which must be non-zero. From state 1: 1*1664525+1013904223 = 1015568748, shifted right
  // by 8 gives 3967065, and 3967065 % 3 = 0.
  std::uint32_t next(std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// What one meeting decided, said among its ordinary talk, so that a
// question about it has one right meeting to answer from.
struct Decision {
  std::string_view title;
  std::size_t at;  // replaces the sentence with this index
  std::string_view line;
};
// at indexes the generated sentences. A decision applies only when the transcript has more than at
// sentences; otherwise the ordinary line stays. The 180-minute offsite is far longer than 123
// sentences.
constexpr Decision kDecisions[] = {
    {"Q3 planning offsite", 120,
     "On the budget: we decided to keep the Q3 marketing budget flat at two hundred thousand."},
    {"Q3 planning offsite", 121,
     "And we agreed to move forty thousand of the travel budget into hiring two support "
     "engineers."},
    {"Q3 planning offsite", 122, "Priya will send the revised budget sheet to finance by Friday."},
};

// Each sentence lasts max(1200 ms, characters × pace), followed by a gap of 250 to 849 ms. For
// example, "Talk to you all on Thursday." has 28 characters, so 28×48 = 1344 ms, and a
// 14-character Chinese line takes 14×210 = 2940 ms. The loop stops only once a start reaches end,
// so the last sentence may run past the meeting's duration.
std::vector<store::Sentence> transcript(const MeetingPlan& plan, std::uint32_t seed) {
  const bool chinese = plan.language == Language::kChinese;
  const auto lines = chinese ? chinese_lines() : english_lines();
  // Speaking pace: milliseconds per character.
  const std::int64_t pace = chinese ? 210 : 48;
  const std::int64_t end = std::int64_t{plan.minutes} * 60'000;
  const auto speakers = static_cast<std::uint32_t>(plan.speakers.size());
  Sequence sequence{seed};
  std::vector<store::Sentence> sentences;
  std::uint32_t speaker = 0;
  for (std::int64_t at = 0; at < end;) {
    // Speakers mostly keep the floor for a few sentences.
    if (sequence.next(3) == 0) speaker = sequence.next(speakers);
    const std::string_view line = lines[sequence.next(static_cast<std::uint32_t>(lines.size()))];
    const std::int64_t length =
        std::max<std::int64_t>(1200, static_cast<std::int64_t>(characters(line)) * pace);
    sentences.push_back({at, at + length, std::to_string(speaker + 1), std::string(line)});
    // The gap is taken after the length draw. Reordering the next() calls changes the sequence,
    // and with it every seeded transcript.
    at += length + 250 + sequence.next(600);
  }
  // Decisions are applied after generation, so they replace only the text and keep the generated
  // timing and speaker id.
  for (const Decision& decision : kDecisions) {
    if (decision.title == plan.title && decision.at < sentences.size()) {
      sentences[decision.at].text = std::string(decision.line);
    }
  }
  return sentences;
}

struct Spaces {
  std::map<std::string_view, std::string> folder_tokens;  // by folder name
};

// The teamspace is created first, because folders in teamspace scope need its token; other scopes
// get an empty token. On the first failing create this returns the error, and any folders already
// created stay in the store.
Result<Spaces> make_spaces(store::Database& database, const Caller& caller, std::int64_t now) {
  store::Folders folders(database);
  auto team = folders.create_teamspace(caller, kTeamspaceName, kTeamspaceIcon, now);
  if (!team) return std::unexpected(team.error());
  Spaces spaces;
  for (const auto& plan : kFolders) {
    const store::Space space{std::string(plan.scope),
                             plan.scope == store::kTeamspaceScope ? team->token : ""};
    auto folder = folders.create(caller, space, plan.name, plan.icon_data, now);
    if (!folder) return std::unexpected(folder.error());
    // The map keys view the names in kFolders, which are constant for the program's lifetime.
    spaces.folder_tokens[plan.name] = folder->token;
  }
  return spaces;
}

// Overview, outline and insights as the analysis job writes them once a
// transcript is final, by the local methods.
Result<void> analyse(store::Database& database, const std::string& token, std::int64_t at) {
  // The pipeline's clock lambda returns at*1000, turning the meeting's time in seconds into
  // milliseconds. The last lambda always returns false.
  const analysis::LocalEngine engine{};
  auto report = analysis::Pipeline(database, engine, [at] {
                  return at * 1000;
                }).run(token, "seed", [] { return false; });
  if (!report) return std::unexpected(report.error());
  // run can succeed while reporting failures per part in failed. The first entry's error is
  // returned, so seed_demo never marks a workspace whose analysis had failures.
  if (!report->failed.empty()) return std::unexpected(report->failed.begin()->second);
  return {};
}

Result<int> add_meeting(store::Database& database, const Caller& caller, const store::User& user,
                        const MeetingPlan& plan, const Spaces& spaces, std::uint32_t seed,
                        std::int64_t now) {
  // at is in seconds: hours_ago hours earlier, minus 600 s more. With hours_ago 2 it is now-7800;
  // with hours_ago 0 it is ten minutes ago. The calendar end adds duration_ms/1000, so a 32-minute
  // plan ends 1920 s after at.
  const std::int64_t at = now - std::int64_t{plan.hours_ago} * 3600 - 600;
  const std::int64_t duration_ms = std::int64_t{plan.minutes} * 60'000;
  store::Meetings meetings(database);
  auto meeting = meetings.create(
      caller,
      store::NewMeeting{
          .title = std::string(plan.title),
          .language = plan.language == Language::kChinese ? "zh-CN" : "en",
          .duration_ms = duration_ms,
          .payed = plan.state != State::kUnpaid,
          .calendar = store::CalendarMeeting{std::string(plan.title), at, at + duration_ms / 1000}},
      at);
  if (!meeting) return std::unexpected(meeting.error());
  int sentences = 0;
  // The transcript is stored before aliases, status and analysis, since analyse reads the meeting
  // back by token.
  if (plan.state == State::kDone) {
    const auto lines = transcript(plan, seed);
    sentences = static_cast<int>(lines.size());
    SKIVRA_STORE_CHECK(meetings.replace_transcript(caller, meeting->token, lines, at));
    for (std::size_t i = 0; i < plan.speakers.size(); ++i) {
      // The empty alias stands for the seeding account itself and takes its name.
      const std::string name = plan.speakers[i].empty() ? user.name : std::string(plan.speakers[i]);
      SKIVRA_STORE_CHECK(
          meetings.set_speaker_alias(caller, meeting->token, std::to_string(i + 1), name));
    }
    store::MeetingChanges done;
    done.set_status = store::kTranscribed | store::kUploaded;
    SKIVRA_STORE_CHECK(meetings.update(caller, meeting->token, done, at));
    SKIVRA_STORE_CHECK(analyse(database, meeting->token, at));
  }
  SKIVRA_STORE_CHECK(
      store::People(database).set_participants(caller, meeting->token, plan.participants));
  store::Folders folders(database);
  for (const auto& name : plan.folders) {
    SKIVRA_STORE_CHECK(
        folders.add_meeting(caller, meeting->token, spaces.folder_tokens.at(name), at));
  }
  // Meetings that are not kDone add 0 to the report's sentence count.
  return sentences;
}

}  // namespace

Result<SeedReport> seed_demo(store::Database& database, std::string_view email, std::int64_t now) {
  const auto address = api::auth::normalize_email(email);
  // A rejected address returns kNotAnAddress before anything is looked up or written.
  if (!address) return std::unexpected(std::string(kNotAnAddress));
  SeedReport report{.email = *address};
  store::Accounts accounts(database);
  auto existing = accounts.user_by_email(*address);
  if (!existing) return std::unexpected(existing.error());
  // user_by_email yields an optional. An empty one means find_or_create below will make the
  // account.
  report.account_created = !existing->has_value();
  // Named as a sign-up names an account it makes: after the address.
  const std::string name =
      api::auth::normalize_name(address->substr(0, address->find('@'))).value_or(*address);
  auto user = accounts.find_or_create(store::NewAccount{*address, name, std::nullopt}, now);
  if (!user) return std::unexpected(user.error());
  const Caller caller{user->id, user->default_workspace_id};

  store::SeedMarks marks(database);
  auto seeded = marks.seeded(caller.workspace_id);
  if (!seeded) return std::unexpected(seeded.error());
  // An already seeded workspace gets nothing; the report keeps meetings and sentences at 0 but
  // still shows whether the account was just created.
  if (*seeded) {
    report.already_seeded = true;
    return report;
  }
  auto spaces = make_spaces(database, caller, now);
  if (!spaces) return std::unexpected(spaces.error());
  // seed++ hands the plans seeds 1 to 8 in order.
  std::uint32_t seed = 1;
  for (const auto& plan : meeting_plans()) {
    auto sentences = add_meeting(database, caller, *user, plan, *spaces, seed++, now);
    if (!sentences) return std::unexpected(sentences.error());
    report.meetings += 1;
    report.sentences += *sentences;
  }
  // The mark comes after every meeting is stored, so a failed run can be repeated.
  SKIVRA_STORE_CHECK(marks.mark(caller.workspace_id, now));
  return report;
}

}  // namespace skivra::server::seed
