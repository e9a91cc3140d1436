/*
 * Tests drive the meeting routes over HTTP through a TestServer, acting as three signed-in
 * accounts: ann_ and carl_ each have their own workspace, and bob_ is in ann_'s. Each test first
 * creates or changes meetings directly through store::Meetings on the server's own database. It
 * then calls the routes and checks both the JSON reply and what the store holds afterwards. The
 * fixture's single() reads the meeting record with all of its optional parts or with none of them.
 * Playback writes a recording straight into the media directory and takes the signed address from
 * the record, so a viewer must read the meeting before playing it.
 */
#include "api/meeting/meeting_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "analysis/local_engine.hpp"
#include "analysis/pipeline.hpp"
#include "api/codes.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/media_store.hpp"
#include "store/meetings.hpp"
#include "store/people.hpp"
#include "testing/accounts.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::meeting {
namespace {

using testing::Account;
using testing::headers_of;
using testing::Json;
using testing::Reply;
using testing::TestServer;

// Builds count sentences 2000 ms apart, each lasting 1500 ms, with the speaker alternating between
// "1" and "2"; for example i=3 gives 6000–7500 ms, speaker "2", text "<words> 3 about the launch
// plan.". Lists made with different words share their timing and differ only in text, which is how
// later tests tell saved lists apart.
std::vector<store::Sentence> numbered(int count, std::string_view words = "Sentence") {
  std::vector<store::Sentence> sentences;
  for (int i = 0; i < count; ++i) {
    sentences.push_back({i * 2000, i * 2000 + 1500, std::to_string(i % 2 + 1),
                         std::string(words) + " " + std::to_string(i) + " about the launch plan."});
  }
  return sentences;
}

// Converts sentences to the shape the routes send and receive, with
// start_time/end_time/speaker_id/text keys rather than the store's field names, so replies can be
// compared with it directly.
Json sentences_json(const std::vector<store::Sentence>& sentences) {
  Json list = Json::array();
  for (const auto& s : sentences) {
    list.push_back({{"start_time", s.start_ms},
                    {"end_time", s.end_ms},
                    {"speaker_id", s.speaker_id},
                    {"text", s.text}});
  }
  return list;
}

// The path and query of an absolute address.
std::string target_of(const std::string& url) {
  const auto scheme = url.find("://");
  return url.substr(url.find('/', scheme == std::string::npos ? 0 : scheme + 3));
}

class MeetingRoutes : public ::testing::Test {
 protected:
  // The database file sits in the server's data directory, so rows written through db_ are the
  // same rows the routes read; ASSERT here stops the test before any account is made if opening
  // fails.
  void SetUp() override {
    auto opened = store::Database::open(server_.data_dir() / "skivra.db", 2);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    ann_ = testing::signed_in_account(server_, *db_, "ann@example.com");
    bob_ = testing::workspace_member(server_, *db_, "bob@example.com", ann_);
    carl_ = testing::signed_in_account(server_, *db_, "carl@example.com");
  }

  // Creates the meeting through the store rather than a route; on failure it records the error and
  // returns a default Meeting, so the test keeps running.
  store::Meeting meeting(const Account& owner, store::NewMeeting fields = {.title = "Launch"}) {
    auto made = meetings().create(owner.caller, fields, server_.now());
    EXPECT_TRUE(made) << made.error();
    return made.value_or(store::Meeting{});
  }
  // A meeting with a finished transcript.
  store::Meeting transcribed(const Account& owner, const std::vector<store::Sentence>& sentences) {
    // The transcribed status is set at creation because the record reports an unfinished import's
    // sentences as null even when rows exist.
    const store::Meeting made = meeting(owner, {.title = "Launch", .status = store::kTranscribed});
    EXPECT_TRUE(meetings().replace_transcript(owner.caller, made.token, sentences, server_.now()));
    return made;
  }
  void share(const Account& owner, const store::Meeting& m, const std::string& level) {
    // Sets the permission directly in the store with the owner's caller; the levels used are
    // "private", "workspace" and "public".
    EXPECT_TRUE(meetings().update(owner.caller, m.token, {.permission = level}, server_.now()));
  }
  // A fresh store object over the shared database on each call, so it holds no state between
  // calls.
  store::Meetings meetings() { return store::Meetings(*db_); }

  Reply get(const std::string& target, const Account& who) const {
    return server_.client().get(target, headers_of(who));
  }
  Reply post(const std::string& target, const Json& body, const Account& who) const {
    return server_.client().post(target, body, headers_of(who));
  }
  // Sends all four part flags with the same value, spelled exactly "true" or "false", because the
  // route rejects any other spelling.
  Json single(const store::Meeting& m, const Account& who, bool everything = true) const {
    const std::string flag = everything ? "true" : "false";
    return get("/api/audio/single?token=" + m.token + "&transcription=" + flag +
                   "&overview=" + flag + "&outline=" + flag + "&insight=" + flag,
               who)
        .json();
  }

  // Members are destroyed in reverse order, so the accounts and db_ go before server_.
  TestServer server_;
  std::unique_ptr<store::Database> db_;
  Account ann_, bob_, carl_;
};

TEST_F(MeetingRoutes, TheRecordCarriesWhatWasAskedFor) {
  const store::Meeting m = transcribed(ann_, numbered(3));
  ASSERT_TRUE(meetings().update(
      ann_.caller, m.token,
      {.set_status = store::kSummarized | store::kOutlined,
       .summary = "发言人 1: we launch in May.",
       .outline = R"([{"start_time":0,"title":"Plan","text":"Dates","depth":0}])"},
      server_.now()));
  ASSERT_TRUE(meetings().set_speaker_alias(ann_.caller, m.token, "1", "Ann"));

  const Json reply = single(m, ann_);
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  const Json& data = reply["data"];
  EXPECT_EQ(data["meta"]["token"], m.token);
  EXPECT_EQ(data["meta"]["name"], "Launch");
  // The status is the creation bit combined with the two bits added by set_status, so that update
  // adds bits rather than replacing them.
  EXPECT_EQ(data["meta"]["status"], store::kTranscribed | store::kSummarized | store::kOutlined);
  EXPECT_EQ(data["meta"]["permission"], "private");
  EXPECT_TRUE(data["meta"]["extra"].is_object());
  EXPECT_TRUE(data["meta"]["file_url"].is_null());  // nothing was recorded or uploaded
  EXPECT_EQ(data["permission"], (Json{{"can_view", true}, {"can_edit", true}}));
  EXPECT_EQ(data["speaker_alias"], (Json{{"1", "Ann"}}));
  EXPECT_TRUE(data["calendar_event"].is_null());
  EXPECT_EQ(data["sentences"], sentences_json(numbered(3)));
  EXPECT_TRUE(data["truncated"].is_null());
  EXPECT_EQ(data["summary"], "发言人 1: we launch in May.");
  EXPECT_EQ(data["cascading_summary"][0]["title"], "Plan");
  EXPECT_TRUE(data["insights"].is_null());  // asked for, not made yet

  // Parts not asked for are left out; the light members always come.
  const Json light = single(m, ann_, false)["data"];
  for (const char* member :
       {"sentences", "truncated", "summary", "cascading_summary", "insights"}) {
    EXPECT_FALSE(light.contains(member)) << member;
  }
  EXPECT_EQ(light["meta"]["token"], m.token);
  EXPECT_EQ(light["speaker_alias"], (Json{{"1", "Ann"}}));

  // A flag that is neither "true" nor "false" is an argument error, not a false.
  EXPECT_EQ(get("/api/audio/single?token=" + m.token + "&insight=yes", ann_).code(),
            kInvalidArgument);
}

TEST_F(MeetingRoutes, AnUnfinishedTranscriptIsNullAndALiveOneShowsWhatWasSaved) {
  // Uploaded but not transcribed: sentences is null, not an empty list.
  const store::Meeting waiting = meeting(ann_, {.title = "Import", .status = store::kUploaded});
  EXPECT_TRUE(single(waiting, ann_)["data"]["sentences"].is_null());

  // A live notepad meeting has no transcribed bit, yet its saved sentences come back, and its kind
  // and recording_status appear under meta.extra.
  const store::Meeting live =
      meeting(ann_, {.title = "Live", .kind = "notepad", .recording_status = "recording"});
  ASSERT_TRUE(meetings().replace_transcript(ann_.caller, live.token, numbered(2), server_.now()));
  const Json data = single(live, ann_)["data"];
  EXPECT_EQ(data["sentences"], sentences_json(numbered(2)));
  EXPECT_EQ(data["meta"]["extra"], (Json{{"kind", "notepad"}, {"recording_status", "recording"}}));
}

TEST_F(MeetingRoutes, TheCalendarMeetingComesWithItsParticipants) {
  const store::Meeting m = meeting(
      ann_,
      {.title = "Sync", .calendar = store::CalendarMeeting{"Weekly sync", 1781524800, 1781528400}});
  // Participants are stored separately, through store::People, against the meeting's token.
  ASSERT_TRUE(
      store::People(*db_).set_participants(ann_.caller, m.token, {{"dana@acme.com", "Dana"}}));
  const Json event = single(m, ann_)["data"]["calendar_event"];
  EXPECT_EQ(event["title"], "Weekly sync");
  // The calendar times are stored as Unix seconds and come back as UTC timestamps ending in "Z".
  EXPECT_EQ(event["start_at"], "2026-06-15T12:00:00Z");
  EXPECT_EQ(event["end_at"], "2026-06-15T13:00:00Z");
  ASSERT_EQ(event["participants"].size(), 1u);
  EXPECT_EQ(event["participants"][0]["email"], "dana@acme.com");
  EXPECT_EQ(event["participants"][0]["display_name"], "Dana");
  // person_token is only checked to be a string, because its value is generated.
  EXPECT_TRUE(event["participants"][0]["person_token"].is_string());

  // Readers of a public meeting outside the workspace do not get the
  // participants' addresses.
  share(ann_, m, "public");
  const Json outside = single(m, carl_)["data"]["calendar_event"];
  EXPECT_EQ(outside["title"], "Weekly sync");
  EXPECT_EQ(outside["participants"], Json::array());
  // The owner still gets the participant after carl_'s read, so the list is trimmed for each
  // reader, not removed from the store.
  EXPECT_EQ(single(m, ann_)["data"]["calendar_event"]["participants"].size(), 1u);
}

// Ann owns the meetings; Bob is in her workspace; Carl has his own. A
// meeting the caller may not see answers exactly as one that does not
// exist, and only its owner changes anything.
TEST_F(MeetingRoutes, EveryCallChecksWhoIsAsking) {
  const store::Meeting own = transcribed(ann_, numbered(2));
  const store::Meeting shared = transcribed(ann_, numbered(2));
  share(ann_, shared, "workspace");
  // A token no meeting has; its replies are the pattern a refused call must match.
  const std::string absent = "AAAAAAAAAAAAAAAAAAAAAA";

  // One read followed by five writes, in the same order for any token, so index i pairs a refused
  // call with its missing-meeting twin.
  auto calls = [](const std::string& token) {
    const Json sentences = sentences_json(numbered(1, "Changed"));
    return std::vector<std::pair<std::string, Json>>{
        {"/api/audio/single?token=" + token + "&transcription=true", nullptr},
        {"/api/audio/title/update", {{"file_token", token}, {"title", "Taken"}}},
        {"/api/audio/title/generate", {{"file_token", token}}},
        {"/api/audio/share", {{"token", token}, {"permission", "public"}}},
        {"/api/speaker_alias",
         {{"token", token}, {"speaker_id", "1"}, {"speaker_alias_name", "X"}}},
        {"/api/audio/sentence/update", {{"token", token}, {"sentences", sentences}}},
    };
  };
  auto send = [&](const std::pair<std::string, Json>& call, const Account* who) {
    // A null account means signed out: the request carries no credentials.
    const testing::Headers headers = who ? headers_of(*who) : testing::Headers{};
    // A null body marks the read, which is a GET; every other call is a POST.
    return call.second.is_null() ? server_.client().get(call.first, headers)
                                 : server_.client().post(call.first, call.second, headers);
  };
  struct Case {
    std::string name;
    const Account* who;
    const store::Meeting* meeting;
    bool reads;  // the first call (reading) is allowed
  };
  const Case cases[] = {
      {"another workspace's meeting", &carl_, &own, false},
      {"another workspace's shared meeting", &carl_, &shared, false},
      {"a colleague's private meeting", &bob_, &own, false},
      {"a colleague's shared meeting", &bob_, &shared, true},
  };
  for (const Case& c : cases) {
    const auto refused = calls(c.meeting->token);
    const auto unknown = calls(absent);
    for (std::size_t i = 0; i < refused.size(); ++i) {
      const Reply reply = send(refused[i], c.who);
      // Only bob_'s read of the workspace-shared meeting is allowed, and even then can_edit is
      // false.
      if (i == 0 && c.reads) {
        EXPECT_EQ(reply.code(), 0) << c.name;
        EXPECT_EQ(reply.json()["data"]["permission"]["can_edit"], false) << c.name;
        continue;
      }
      // A refusal is HTTP 200 with an error code, and its whole body equals the missing-meeting
      // reply, so the reply does not show whether the meeting exists.
      EXPECT_EQ(reply.status, 200u) << c.name << " " << refused[i].first;
      EXPECT_EQ(reply.code(), kNoMeetingAccess) << c.name << " " << refused[i].first;
      EXPECT_EQ(reply.body, send(unknown[i], c.who).body) << c.name << " " << refused[i].first;
    }
  }
  // Signed out, every call gets 401, the read included, before any access check.
  for (const auto& call : calls(own.token)) {
    EXPECT_EQ(send(call, nullptr).status, 401u) << call.first << " signed out";
  }
  // Nothing changed.
  const auto after = meetings().open(ann_.caller, shared.token);
  EXPECT_EQ(after->meeting.title, "Launch");
  EXPECT_EQ(after->meeting.permission, "workspace");
  EXPECT_EQ(meetings().transcript(ann_.caller, shared.token).value(), numbered(2));
  EXPECT_TRUE(meetings().speaker_aliases(ann_.caller, shared.token)->empty());
}

TEST_F(MeetingRoutes, TitlesAreSetAndCheckedAndMadeFromTheTranscript) {
  const store::Meeting m = meeting(ann_);
  // 255 characters is accepted and 256 is refused.
  const std::string longest(255, 'a');
  struct Case {
    Json title;
    int code;
  };
  const Case cases[] = {
      {"Roadmap review", 0},
      {"", 0},  // the page then shows "New Recording …"
      {longest, 0},
      {longest + "a", kInvalidArgument},
      {std::string(255, 'a').substr(0, 254) + "字", 0},  // characters, not bytes
      {"line\nbreak", kInvalidArgument},
      {"\u202Egnp.exe", kInvalidArgument},
      {42, 400},
  };
  for (const Case& c : cases) {
    const Reply reply =
        post("/api/audio/title/update", {{"file_token", m.token}, {"title", c.title}}, ann_);
    // Folds a non-200 status into the same column as reply codes, so one table holds both kinds of
    // refusal.
    const int code = reply.status == 200 ? reply.code() : static_cast<int>(reply.status);
    EXPECT_EQ(code, c.code) << c.title.dump();
    if (c.code == 0) {
      EXPECT_EQ(reply.json()["data"]["title"], c.title);
      EXPECT_EQ(meetings().open(ann_.caller, m.token)->meeting.title, c.title.get<std::string>());
    }
  }

  // Generated from the transcript; with only_if_empty a name given
  // meanwhile is kept.
  const store::Meeting untitled = meeting(ann_, {.status = store::kTranscribed});
  std::vector<store::Sentence> words;
  const std::string lines[] = {
      "The pricing review covers the enterprise tiers.",
      "Discount rules for annual pricing need a decision.",
      "Enterprise customers asked about pricing for extra seats.",
  };
  // Thirty sentences 3000 ms apart, cycling through the three lines, with speakers alternating.
  for (int i = 0; i < 30; ++i) {
    words.push_back({i * 3000, i * 3000 + 2500, std::to_string(i % 2 + 1), lines[i % 3]});
  }
  ASSERT_TRUE(meetings().replace_transcript(ann_.caller, untitled.token, words, server_.now()));
  const Reply made = post("/api/audio/title/generate",
                          {{"file_token", untitled.token}, {"only_if_empty", true}}, ann_);
  ASSERT_EQ(made.code(), 0) << made.body;
  const std::string title = made.json()["data"]["title"];
  // The analysis job's engine wrote it.
  auto text = analysis::read_meeting_text(*db_, meetings().find(untitled.token).value());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(title, analysis::LocalEngine().title(*text).value());
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(meetings().open(ann_.caller, untitled.token)->meeting.title, title);

  ASSERT_EQ(
      post("/api/audio/title/update", {{"file_token", untitled.token}, {"title", "Mine"}}, ann_)
          .code(),
      0);
  // only_if_empty with a title already set returns the stored "Mine" and leaves it in place.
  const Reply kept = post("/api/audio/title/generate",
                          {{"file_token", untitled.token}, {"only_if_empty", true}}, ann_);
  EXPECT_EQ(kept.json()["data"]["title"], "Mine");
  // Without the flag the title is overwritten, and the same text produces the same title as
  // before.
  const Reply replaced = post("/api/audio/title/generate", {{"file_token", untitled.token}}, ann_);
  EXPECT_EQ(replaced.json()["data"]["title"], title);

  // Nothing said, nothing to make a title from.
  const store::Meeting silent = meeting(ann_, {.status = store::kTranscribed});
  // With no transcript there is no text, so the call is an argument error and the title stays
  // empty.
  EXPECT_EQ(post("/api/audio/title/generate", {{"file_token", silent.token}}, ann_).code(),
            kInvalidArgument);
  EXPECT_EQ(meetings().open(ann_.caller, silent.token)->meeting.title, "");
}

TEST_F(MeetingRoutes, SharingLevelsDecideWhoSeesTheMeeting) {
  const store::Meeting m = transcribed(ann_, numbered(1));
  // A new meeting is private, so a workspace colleague is refused.
  EXPECT_EQ(single(m, bob_)["code"], kNoMeetingAccess);
  // The loop ends on "private", so the checks after it run against a private meeting.
  for (const std::string level : {"workspace", "public", "private"}) {
    const Reply reply = post("/api/audio/share", {{"token", m.token}, {"permission", level}}, ann_);
    ASSERT_EQ(reply.code(), 0) << level << reply.body;
    EXPECT_EQ(reply.json()["data"]["permission"], level);
    EXPECT_EQ(single(m, ann_)["data"]["meta"]["permission"], level);
    // Both workspace and public let bob_ read; only private refuses him.
    EXPECT_EQ(single(m, bob_)["code"], level == "private" ? kNoMeetingAccess : 0) << level;
    // Anyone with the link, signed in elsewhere or not at all, reads a
    // public meeting and changes nothing.
    const Json carls = single(m, carl_);
    EXPECT_EQ(carls["code"], level == "public" ? 0 : kNoMeetingAccess) << level;
    const Reply outside = server_.client().get("/api/audio/single?token=" + m.token);
    // A signed-out reader gets 401 rather than an access code whenever the meeting is not public.
    EXPECT_EQ(outside.status, level == "public" ? 200u : 401u) << level;
    if (level == "public") {
      EXPECT_EQ(carls["data"]["permission"]["can_edit"], false);
      EXPECT_EQ(outside.json()["data"]["permission"]["can_edit"], false);
      EXPECT_EQ(outside.json()["data"]["meta"]["token"], m.token);
      // Reading a public meeting gives carl_ no right to change its title.
      EXPECT_EQ(
          post("/api/audio/title/update", {{"file_token", m.token}, {"title", "x"}}, carl_).code(),
          kNoMeetingAccess);
    }
  }
  // Signed out, an unknown meeting looks like a private one.
  EXPECT_EQ(server_.client().get("/api/audio/single?token=AAAAAAAAAAAAAAAAAAAAAA").status, 401u);
  // An unknown level is refused and the permission stays as the loop left it.
  EXPECT_EQ(post("/api/audio/share", {{"token", m.token}, {"permission", "everyone"}}, ann_).code(),
            kInvalidArgument);
  EXPECT_EQ(meetings().open(ann_.caller, m.token)->meeting.permission, "private");
}

TEST_F(MeetingRoutes, SpeakerNamesAreSetRenamedAndRemovedAndTheWholeMapComesBack) {
  const store::Meeting m = transcribed(ann_, numbered(2));
  auto name = [&](const std::string& id, const Json& alias) {
    return post("/api/speaker_alias",
                {{"token", m.token}, {"speaker_id", id}, {"speaker_alias_name", alias}}, ann_);
  };
  EXPECT_EQ(name("1", "Ann").json()["data"]["speaker_alias"], (Json{{"1", "Ann"}}));
  // Surrounding spaces are trimmed, so " Bob " is stored as "Bob"; each reply carries the whole
  // map, not just the changed entry.
  EXPECT_EQ(name("2", " Bob ").json()["data"]["speaker_alias"], (Json{{"1", "Ann"}, {"2", "Bob"}}));
  EXPECT_EQ(name("2", "Robert").json()["data"]["speaker_alias"],
            (Json{{"1", "Ann"}, {"2", "Robert"}}));
  // An empty name removes that speaker's entry.
  EXPECT_EQ(name("1", "").json()["data"]["speaker_alias"], (Json{{"2", "Robert"}}));
  // A name of only spaces also removes the entry, leaving an empty object, not null.
  EXPECT_EQ(name("2", "   ").json()["data"]["speaker_alias"], Json::object());

  // Ids that are empty or contain letters are refused, as are a 65-character name and a name with
  // a tab.
  for (const auto& [id, alias] :
       std::vector<std::pair<std::string, Json>>{{"Unknown", "Someone"},
                                                 {"", "X"},
                                                 {"A", "X"},
                                                 {"1", std::string(65, 'x')},
                                                 {"1", "tab\tname"}}) {
    EXPECT_EQ(name(id, alias).code(), kInvalidArgument) << id << " " << alias.dump();
  }
  // The last valid call removed every entry, and none of the refused calls added one back.
  EXPECT_TRUE(meetings().speaker_aliases(ann_.caller, m.token)->empty());
}

TEST_F(MeetingRoutes, CorrectedSentencesAreCheckedAndSaved) {
  const store::Meeting m = transcribed(ann_, numbered(4));
  auto corrected = numbered(4, "Corrected");
  auto save = [&](const Json& sentences) {
    return post("/api/audio/sentence/update", {{"token", m.token}, {"sentences", sentences}}, ann_);
  };
  struct Case {
    std::string name;
    Json sentence;
  };
  const Case refused[] = {
      {"negative time", {{"start_time", -5}, {"end_time", 10}, {"speaker_id", "1"}, {"text", "x"}}},
      {"start after end",
       {{"start_time", 50}, {"end_time", 10}, {"speaker_id", "1"}, {"text", "x"}}},
      {"bad speaker", {{"start_time", 0}, {"end_time", 10}, {"speaker_id", "me"}, {"text", "x"}}},
      {"long text",
       {{"start_time", 0},
        {"end_time", 10},
        {"speaker_id", "1"},
        {"text", std::string(5001, 'x')}}},
  };
  // Each bad sentence is appended after four valid ones, so its index is 4 and the message must
  // name "sentences[4]".
  for (const Case& c : refused) {
    Json list = sentences_json(corrected);
    list.push_back(c.sentence);
    const Reply reply = save(list);
    EXPECT_EQ(reply.code(), kInvalidArgument) << c.name;
    EXPECT_NE(reply.json()["msg"].get<std::string>().find("sentences[4]"), std::string::npos)
        << c.name << reply.body;
  }
  // A body whose sentences is not a list is refused with HTTP 400.
  EXPECT_EQ(save("not a list").status, 400u);
  // After every refusal the stored transcript is the original, so one bad entry rejects the whole
  // list.
  EXPECT_EQ(meetings().transcript(ann_.caller, m.token).value(), numbered(4));

  ASSERT_EQ(save(sentences_json(corrected)).code(), 0);
  EXPECT_EQ(meetings().transcript(ann_.caller, m.token).value(), corrected);
  EXPECT_EQ(single(m, ann_)["data"]["sentences"], sentences_json(corrected));

  // A page that was shown only the first two sentences saves only those.
  auto first_two = numbered(2, "Again");
  ASSERT_EQ(save(sentences_json(first_two)).code(), 0);
  auto expected = first_two;
  // For example, saving [Again 0, Again 1] over [Corrected 0..3] stores [Again 0, Again 1,
  // Corrected 2, Corrected 3]: the first two are replaced by position and the rest are kept.
  expected.insert(expected.end(), corrected.begin() + 2, corrected.end());
  EXPECT_EQ(meetings().transcript(ann_.caller, m.token).value(), expected);

  // A recording in progress keeps saving its own transcript.
  const store::Meeting live =
      meeting(ann_, {.title = "Live", .kind = "notepad", .recording_status = "recording"});
  // A meeting still recording refuses corrections with an argument error and keeps its empty
  // transcript.
  EXPECT_EQ(post("/api/audio/sentence/update",
                 {{"token", live.token}, {"sentences", sentences_json(corrected)}}, ann_)
                .code(),
            kInvalidArgument);
  EXPECT_TRUE(meetings().transcript(ann_.caller, live.token)->empty());
}

// Two saves of the same transcript at once: the result is one of the two
// lists as sent, never a mixture of both.
TEST_F(MeetingRoutes, SavesAtTheSameTimeDoNotInterleave) {
  // 300 sentences per list makes each save large, and five rounds repeat the race.
  constexpr int kSentences = 300;
  const store::Meeting m = transcribed(ann_, numbered(kSentences));
  const auto left = numbered(kSentences, "Left");
  const auto right = numbered(kSentences, "Right");
  for (int round = 0; round < 5; ++round) {
    Reply first, second;
    // Each thread writes only its own Reply, and both are read only after the joins.
    std::thread a([&] {
      first = post("/api/audio/sentence/update",
                   {{"token", m.token}, {"sentences", sentences_json(left)}}, ann_);
    });
    std::thread b([&] {
      second = post("/api/audio/sentence/update",
                    {{"token", m.token}, {"sentences", sentences_json(right)}}, ann_);
    });
    a.join();
    b.join();
    ASSERT_EQ(first.code(), 0) << first.body;
    ASSERT_EQ(second.code(), 0) << second.body;
    const auto stored = meetings().transcript(ann_.caller, m.token).value();
    // Both saves succeed, and whichever lands last is stored whole, never a mix of the two.
    EXPECT_TRUE(stored == left || stored == right) << "round " << round;
  }
}

class Playback : public MeetingRoutes {
 protected:
  // A meeting whose recording is `bytes`, stored as imports store theirs.
  store::Meeting recorded(const std::string& bytes) {
    // The file is written under data_dir/media with a new key, and the meeting refers to it only
    // by media_key.
    const std::string key = store::MediaStore::new_key();
    std::ofstream(server_.data_dir() / "media" / key, std::ios::binary) << bytes;
    return meeting(ann_, {.title = "Recorded", .status = store::kUploaded, .media_key = key});
  }
  std::string address(const store::Meeting& m, const Account& who) {
    // Reads the light record as the given viewer, because each address is signed for one viewer;
    // if there is none it returns an empty target after recording a failure.
    const Json url = single(m, who, false)["data"]["meta"]["file_url"];
    EXPECT_TRUE(url.is_string()) << url.dump();
    return url.is_string() ? target_of(url.get<std::string>()) : "";
  }
};

TEST_F(Playback, RangesOfTheRecordingAreServed) {
  using namespace std::string_literals;
  std::string bytes = "RIFF\x24\x00\x00\x00WAVEfmt "s;
  // The size is 3 MiB plus 17, so the file does not end on a round size.
  bytes.resize(3 * 1024 * 1024 + 17);
  // Everything after the first 16 bytes gets a pattern that varies with position, so a slice taken
  // from the wrong offset would not match.
  for (std::size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const std::uint64_t size = bytes.size();
  const store::Meeting m = recorded(bytes);
  const std::string target = address(m, ann_);
  // rfind at position 0 checks the prefix only.
  ASSERT_EQ(target.rfind("/api/audio/media/", 0), 0u) << target;

  struct Case {
    std::optional<std::string> range;
    unsigned status;
    std::uint64_t first;
    std::uint64_t length;
  };
  // "bytes=-1000" means the last 1000 bytes, starting at size-1000. An end past the file is
  // clipped, so size-10 to size+100 gives 10 bytes. A start at size gets 416. A list of two ranges
  // is answered with the whole file and 200.
  const Case cases[] = {
      {std::nullopt, 200, 0, size},
      {"bytes=0-0", 206, 0, 1},
      {"bytes=0-", 206, 0, size},
      {"bytes=1048576-1114111", 206, 1048576, 65536},
      {"bytes=-1000", 206, size - 1000, 1000},
      {"bytes=" + std::to_string(size - 10) + "-" + std::to_string(size + 100), 206, size - 10, 10},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
      {"bytes=0-1,4-5", 200, 0, size},
  };
  for (const Case& c : cases) {
    testing::Headers headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    const Reply reply = server_.client().get(target, headers);
    const std::string name = c.range.value_or("(no range)");
    ASSERT_EQ(reply.status, c.status) << name;
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes") << name;
    if (c.status == 416) {
      // A 416 names the file size after "*" and carries no body checks.
      EXPECT_EQ(reply.header("Content-Range"), "bytes */" + std::to_string(size)) << name;
      continue;
    }
    EXPECT_EQ(reply.header("Content-Type"), "audio/wav") << name;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length)) << name;
    EXPECT_TRUE(reply.body == bytes.substr(c.first, c.length)) << name;
    if (c.status == 206) {
      // The end in Content-Range is inclusive, first+length-1; for example 1048576+65536-1 gives
      // 1114111.
      EXPECT_EQ(reply.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                   std::to_string(c.first + c.length - 1) + "/" +
                                                   std::to_string(size))
          << name;
    }
  }
  // HEAD reports the full length with an empty body.
  const Reply head = server_.client().request("HEAD", target);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(Playback, OnlyAViewerWhoStillSeesTheMeetingPlaysIt) {
  const store::Meeting m = recorded("OggS and some more bytes");
  share(ann_, m, "workspace");
  // bob_'s address comes from his own read of the shared meeting.
  const std::string bobs = address(m, bob_);
  EXPECT_EQ(server_.client().get(bobs).status, 200u);

  auto changed = [&](std::string target, std::string_view from, std::string_view to) {
    // Replaces only the first occurrence of from.
    target.replace(target.find(from), from.size(), to);
    return target;
  };
  // The address names its viewer by user id, so swapping in carl_'s id, changing the signature or
  // changing the token each breaks the match and gets 403.
  const std::string bob_id = "viewer=" + std::to_string(bob_.caller.user_id);
  const std::string carl_id = "viewer=" + std::to_string(carl_.caller.user_id);
  EXPECT_EQ(server_.client().get(changed(bobs, bob_id, carl_id)).status, 403u);
  EXPECT_EQ(server_.client().get(changed(bobs, "signature=", "signature=A")).status, 403u);
  EXPECT_EQ(server_.client().get(changed(bobs, m.token, "AAAAAAAAAAAAAAAAAAAAAA")).status, 403u);

  // Unshared: Bob's address stops working, Ann's does not.
  share(ann_, m, "private");
  EXPECT_EQ(server_.client().get(bobs).status, 403u);
  const std::string anns = address(m, ann_);
  EXPECT_EQ(server_.client().get(anns).status, 200u);
  // Addresses expire.
  server_.advance(26 * 3600);
  EXPECT_EQ(server_.client().get(anns).status, 403u);
  EXPECT_EQ(server_.client().get(address(m, ann_)).status, 200u);

  // Public: readers who are not signed in get an address of their own.
  share(ann_, m, "public");
  const Json outside = server_.client().get("/api/audio/single?token=" + m.token).json();
  const std::string anonymous = target_of(outside["data"]["meta"]["file_url"].get<std::string>());
  EXPECT_EQ(server_.client().get(anonymous).status, 200u);
  // Leaving public withdraws the signed-out reader's address too.
  share(ann_, m, "workspace");
  EXPECT_EQ(server_.client().get(anonymous).status, 403u);

  // A meeting whose file is gone has nothing to play.
  std::filesystem::remove(server_.data_dir() / "media" / *m.media_key);
  EXPECT_EQ(server_.client().get(address(m, ann_)).status, 404u);
}

}  // namespace
}  // namespace skivra::server::api::meeting
