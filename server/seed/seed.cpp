#include "seed/seed.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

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
using Json = nlohmann::json;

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
constexpr FolderPlan kFolders[] = {
    {"1:1s", "my", R"({"type":"icon","icon":{"color":"blue","name":"folder"}})"},
    {"Interviews", "my", R"({"type":"emoji","emoji":"🎯"})"},
    {"Customer calls", "workspace",
     R"({"type":"icon","icon":{"color":"emerald","name":"archive"}})"},
    {"Roadmap", "teamspace", R"({"type":"icon","icon":{"color":"amber","name":"star"}})"},
};

struct MeetingPlan {
  std::string_view title;
  Language language;
  std::vector<std::string_view> speakers;  // aliases of speakers "1", "2", ...; "" = the user
  int minutes;
  int hours_ago;
  State state;
  std::string_view summary;
  std::vector<store::Participant> participants;
  std::vector<std::string_view> folders;
};

std::vector<MeetingPlan> meeting_plans() {
  return {
      {"Weekly product sync",
       Language::kEnglish,
       {"", "Maya Chen", "Daniel Okafor"},
       32,
       2,
       State::kDone,
       "The team reviewed activation after the onboarding release, agreed to revisit pricing for "
       "larger accounts on Thursday and to write a rollback plan for the database migration.",
       {{"laura.schmidt@northwind.example", "Laura Schmidt"},
        {"maya.chen@skivra-demo.example", "Maya Chen"}},
       {"Roadmap"}},
      {"Customer discovery call — Globex",
       Language::kEnglish,
       {"", "Tom Alvarez"},
       47,
       26,
       State::kDone,
       "Globex wants seat-based pricing with a clear rule for guests and contractors; security "
       "review is their main blocker before a pilot.",
       {{"tom.alvarez@globex.example", "Tom Alvarez"}, {"nina.park@globex.example", "Nina Park"}},
       {"Customer calls"}},
      {"Q3 planning offsite",
       Language::kEnglish,
       {"", "Maya Chen", "Daniel Okafor", "Priya Nair", "Laura Schmidt"},
       180,
       74,
       State::kDone,
       "A full-day planning session: roadmap priorities for the quarter, the Northwind enterprise "
       "pilot, the demo workspace for the launch video and the backlog for folders.",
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
       "评审了本季度路线图：团队空间和文件夹功能为第一优先级，会议纪要质量为第二重点；"
       "市场部计划下月举办线上发布会。",
       {{"wang.fang@hengtai.example", "王芳"}, {"li.qiang@hengtai.example", "李强"}},
       {"Roadmap"}},
      {"客户反馈周会",
       Language::kChinese,
       {"", "陈静"},
       18,
       192,
       State::kDone,
       "客户成功团队回访了十二家企业客户，最关心数据安全和权限管理；长音频转写速度将在下周优化。",
       {{"chen.jing@hengtai.example", "陈静"}},
       {"Customer calls"}},
      {"Hiring debrief: senior backend engineer",
       Language::kEnglish,
       {"", "Daniel Okafor", "Priya Nair"},
       25,
       240,
       State::kDone,
       "The panel leaned towards an offer: strong system design and database experience, some "
       "doubts about front-end collaboration to check with references.",
       {{"daniel.okafor@skivra-demo.example", "Daniel Okafor"}},
       {"Interviews"}},
      {"1:1 with Daniel",
       Language::kEnglish,
       {"", "Daniel Okafor"},
       28,
       0,
       State::kTranscribing,
       "",
       {{"daniel.okafor@skivra-demo.example", "Daniel Okafor"}},
       {"1:1s"}},
      {"Imported interview recording",
       Language::kEnglish,
       {"", "Guest"},
       41,
       336,
       State::kUnpaid,
       "",
       {},
       {}},
  };
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// A fixed pseudo-random sequence per meeting, so every run writes the same.
struct Sequence {
  std::uint32_t state;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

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
    at += length + 250 + sequence.next(600);
  }
  return sentences;
}

std::string outline(const MeetingPlan& plan) {
  static constexpr std::string_view kEnglishChapters[][2] = {
      {"Opening and recap", "Where things stand since the last meeting."},
      {"Main discussion", "The open questions, with the numbers behind them."},
      {"Decisions", "What the group agreed on and who owns it."},
      {"Action items", "Next steps and dates."}};
  static constexpr std::string_view kChineseChapters[][2] = {
      {"开场与回顾", "上次会议以来的进展。"},
      {"主要讨论", "待解决的问题和相关数据。"},
      {"决定事项", "达成的共识和负责人。"},
      {"行动项", "下一步计划和时间。"}};
  const auto& chapters = plan.language == Language::kChinese ? kChineseChapters : kEnglishChapters;
  Json items = Json::array();
  const std::int64_t quarter = std::int64_t{plan.minutes} * 60'000 / 4;
  for (std::size_t i = 0; i < std::size(chapters); ++i) {
    items.push_back({{"start_time", quarter * static_cast<std::int64_t>(i)},
                     {"title", chapters[i][0]},
                     {"text", chapters[i][1]},
                     {"depth", 0}});
  }
  return items.dump();
}

std::string insights(const MeetingPlan& plan) {
  if (plan.language == Language::kChinese) {
    return Json::array(
               {{{"insight_title", "风险"},
                 {"insight_content", "服务器成本增长较快，需要评估夜间批处理。"}},
                {{"insight_title", "客户关注点"}, {"insight_content", "数据安全和权限管理。"}}})
        .dump();
  }
  return Json::array({{{"insight_title", "Risk"},
                       {"insight_content", "The security questionnaire could delay the pilot."}},
                      {{"insight_title", "Opportunity"},
                       {"insight_content", "Customers accept seat-based pricing."}}})
      .dump();
}

struct Spaces {
  std::map<std::string_view, std::string> folder_tokens;  // by folder name
};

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
    spaces.folder_tokens[plan.name] = folder->token;
  }
  return spaces;
}

Result<int> add_meeting(store::Database& database, const Caller& caller, const store::User& user,
                        const MeetingPlan& plan, const Spaces& spaces, std::uint32_t seed,
                        std::int64_t now) {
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
  if (plan.state == State::kDone) {
    const auto lines = transcript(plan, seed);
    sentences = static_cast<int>(lines.size());
    SKIVRA_STORE_CHECK(meetings.replace_transcript(caller, meeting->token, lines, at));
    for (std::size_t i = 0; i < plan.speakers.size(); ++i) {
      const std::string name = plan.speakers[i].empty() ? user.name : std::string(plan.speakers[i]);
      SKIVRA_STORE_CHECK(
          meetings.set_speaker_alias(caller, meeting->token, std::to_string(i + 1), name));
    }
    store::MeetingChanges done;
    done.set_status = store::kTranscribed | store::kSummarized | store::kOutlined |
                      store::kInsightsReady | store::kUploaded;
    done.summary = std::string(plan.summary);
    done.outline = outline(plan);
    done.insights = insights(plan);
    SKIVRA_STORE_CHECK(meetings.update(caller, meeting->token, done, at));
  }
  SKIVRA_STORE_CHECK(
      store::People(database).set_participants(caller, meeting->token, plan.participants));
  store::Folders folders(database);
  for (const auto& name : plan.folders) {
    SKIVRA_STORE_CHECK(
        folders.add_meeting(caller, meeting->token, spaces.folder_tokens.at(name), at));
  }
  return sentences;
}

}  // namespace

Result<SeedReport> seed_demo(store::Database& database, std::string_view email, std::int64_t now) {
  const auto address = api::auth::normalize_email(email);
  if (!address) return std::unexpected(std::string(kNotAnAddress));
  SeedReport report{.email = *address};
  store::Accounts accounts(database);
  auto existing = accounts.user_by_email(*address);
  if (!existing) return std::unexpected(existing.error());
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
  if (*seeded) {
    report.already_seeded = true;
    return report;
  }
  auto spaces = make_spaces(database, caller, now);
  if (!spaces) return std::unexpected(spaces.error());
  std::uint32_t seed = 1;
  for (const auto& plan : meeting_plans()) {
    auto sentences = add_meeting(database, caller, *user, plan, *spaces, seed++, now);
    if (!sentences) return std::unexpected(sentences.error());
    report.meetings += 1;
    report.sentences += *sentences;
  }
  SKIVRA_STORE_CHECK(marks.mark(caller.workspace_id, now));
  return report;
}

}  // namespace skivra::server::seed
