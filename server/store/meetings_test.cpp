/*
 * Tests for the meeting store and the folder, people and guest-file stores that work alongside it,
 * using a gtest fixture that gives each test a new database file in its own temporary directory.
 * Accounts are made through `Accounts`, and a second membership is inserted straight into
 * `memberships`, so one user can act in another user's workspace. Each test drives only the public
 * store calls and checks three things: values read back, the error texts compared through
 * `error_of`, and the order of lists. `expect_index_intact` asks both full-text indexes to check
 * themselves against the rows they index, after transcripts and titles have been rewritten.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "crypto/secrets.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/guest_files.hpp"
#include "store/library_rows.hpp"
#include "store/meetings.hpp"
#include "store/people.hpp"

namespace skivra::server::store {
namespace {

// A fixed epoch-seconds clock; tests pass offsets from it so creation order and `updated_at`
// values are known in advance.
constexpr std::int64_t kNow = 1781524800;  // 2026-06-15T12:00:00Z
// The error constants copied into `std::string` so that `EXPECT_EQ` compares them with the text a
// failed `Result` carries.
const std::string kForbidden(library_error::kForbidden);
const std::string kNotFound(library_error::kNotFound);
const std::string kInvalid(library_error::kInvalid);

// Turns any `Result` into comparable text: the error on failure, or a marker that equals none of
// the error constants on success, so a wrong success shows up as a readable mismatch.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

// The tokens of a page in the order the store returned them, so order checks compare plain
// vectors.
std::vector<std::string> tokens(const MeetingPage& page) {
  std::vector<std::string> out;
  for (const auto& m : page.meetings) out.push_back(m.token);
  return out;
}

// Sentence i spans [i*2000, i*2000+1800] ms, e.g. i = 3 gives 6000..7800, so the start of sentence
// n is n*2000 and a hit's `start_ms` can be checked by arithmetic; every text carries its index,
// so no two sentences are equal.
std::vector<Sentence> numbered_sentences(int count, std::string_view speaker = "1") {
  std::vector<Sentence> sentences;
  for (int i = 0; i < count; ++i) {
    sentences.push_back(Sentence{i * 2000, i * 2000 + 1800, std::string(speaker),
                                 "Sentence number " + std::to_string(i) + " about the roadmap."});
  }
  return sentences;
}

class MeetingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asserted before the database is opened, so a failed init stops the test before any store
    // call runs.
    ASSERT_TRUE(crypto::init());
    // A random suffix keeps the databases of tests that run at the same time in separate
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-meetings-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    auto opened = Database::open(dir_ / "test.db", 2);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }
  void TearDown() override {
    // The database is closed before its directory is deleted, so no open handle points into
    // removed files.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A new account in its own workspace.
  Caller account(const std::string& email) {
    // The display name is the part of the address before '@', and the returned caller acts in the
    // account's default workspace.
    auto user = Accounts(*db_).find_or_create(
        {email, email.substr(0, email.find('@')), std::nullopt}, kNow);
    EXPECT_TRUE(user) << user.error();
    return Caller{user->id, user->default_workspace_id};
  }
  // A new account that is also a member of `owner`'s workspace, acting there.
  Caller colleague(const std::string& email, const Caller& owner) {
    // The user first gets an own account and workspace; the membership row then adds them to the
    // owner's workspace, and the returned caller acts there, not in their own.
    const Caller own = account(email);
    auto db = db_->lease();
    EXPECT_TRUE(
        run(db->query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                      "VALUES (?, ?, 'member', ?)",
                      owner.workspace_id, own.user_id, kNow)));
    return Caller{own.user_id, owner.workspace_id};
  }
  Meeting meeting(const Caller& caller, const std::string& title, std::int64_t at = kNow) {
    auto made = meetings().create(caller, NewMeeting{.title = title}, at);
    EXPECT_TRUE(made) << made.error();
    // A failed create is recorded by the EXPECT above and yields an empty meeting, so the test
    // goes on to report later mismatches instead of aborting.
    return made.value_or(Meeting{});
  }
  // The FTS index agrees with the rows it indexes.
  void expect_index_intact() {
    // Writing 'integrity-check' into an FTS5 table makes SQLite compare the index with its
    // content; `exec` fails when they disagree.
    auto db = db_->lease();
    EXPECT_TRUE(
        db->exec("INSERT INTO transcript_search(transcript_search) VALUES('integrity-check');"
                 "INSERT INTO title_search(title_search) VALUES('integrity-check');"));
  }
  // Store objects hold only a reference to the database, so a new one per call carries no state
  // between calls.
  Meetings meetings() { return Meetings(*db_); }
  Folders folders() { return Folders(*db_); }
  People people() { return People(*db_); }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

// Every field set at creation or by `update` must read back through `open`, including the `extra`
// JSON, the status bits and the calendar.
TEST_F(MeetingsTest, AMeetingRoundTripsEveryField) {
  const Caller ann = account("ann@example.com");
  auto made = meetings().create(
      ann,
      NewMeeting{.title = "Weekly sync",
                 .language = "en",
                 .kind = std::string(kNotepadKind),
                 .recording_status = std::string(kRecording),
                 .duration_ms = 1500,
                 .payed = true,
                 .calendar = CalendarMeeting{"Sync with Acme", kNow - 600, kNow + 1200}},
      kNow);
  ASSERT_TRUE(made) << made.error();
  // Tokens are 22 characters long.
  EXPECT_EQ(made->token.size(), 22u);
  // A notepad meeting created with recording status `recording` counts as live; setting the status
  // to `finished` below ends that.
  EXPECT_TRUE(is_live(*made));
  EXPECT_EQ(made->creator_email, "ann@example.com");
  // A new meeting is private unless an update widens it.
  EXPECT_EQ(made->permission, "private");

  MeetingChanges changes;
  changes.title = "Weekly sync (renamed)";
  changes.duration_ms = 3'600'000;
  changes.set_status = kTranscribed | kInsightsReady;
  changes.permission = "workspace";
  changes.recording_status = std::string(kRecordingFinished);
  changes.summary = "We agreed on the launch date.";
  changes.outline = R"([{"start_time":0,"title":"Intro","text":"Hello","depth":0}])";
  changes.insights = R"([{"insight_title":"Risk","insight_content":"Tight schedule"}])";
  auto updated = meetings().update(ann, made->token, changes, kNow + 60);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(is_live(*updated));

  MeetingChanges clear;
  clear.clear_status = kInsightsReady;
  clear.set_status = kSummarized;
  ASSERT_TRUE(meetings().update(ann, made->token, clear, kNow + 61));

  auto opened = meetings().open(ann, made->token);
  ASSERT_TRUE(opened) << opened.error();
  const Meeting& m = opened->meeting;
  EXPECT_TRUE(opened->can_edit);
  EXPECT_EQ(m.title, "Weekly sync (renamed)");
  EXPECT_EQ(m.language, "en");
  EXPECT_EQ(m.duration_ms, 3'600'000);
  EXPECT_EQ(m.status, kTranscribed | kSummarized);
  EXPECT_TRUE(m.payed);
  EXPECT_EQ(m.permission, "workspace");
  // Both `extra` members are written as one JSON object: `kind` from creation is kept and
  // `recording_status` holds the updated value.
  EXPECT_EQ(m.extra, R"({"kind":"notepad","recording_status":"finished"})");
  EXPECT_EQ(m.summary, "We agreed on the launch date.");
  EXPECT_EQ(m.outline, *changes.outline);
  EXPECT_EQ(m.insights, *changes.insights);
  ASSERT_TRUE(m.calendar);
  EXPECT_EQ(m.calendar->title, "Sync with Acme");
  EXPECT_EQ(m.calendar->end_at, kNow + 1200);
  EXPECT_EQ(m.created_at, kNow);
  // `created_at` stays at creation while `updated_at` takes the `now` of the last update.
  EXPECT_EQ(m.updated_at, kNow + 61);

  auto key = meetings().new_media_key(ann, made->token, kNow);
  ASSERT_TRUE(key) << key.error();
  // The key uses only letters, digits, '-' and '_', so it can be used in a storage path or URL
  // unescaped.
  EXPECT_EQ(
      key->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_EQ(meetings().open(ann, made->token)->meeting.media_key, *key);
  // Each call makes a different key, and the newest one replaces the one stored on the meeting.
  EXPECT_NE(meetings().new_media_key(ann, made->token, kNow).value(), *key);

  ASSERT_TRUE(meetings().remove(ann, made->token));
  // A removed meeting is unknown (kNotFound), not forbidden.
  EXPECT_EQ(error_of(meetings().open(ann, made->token)), kNotFound);
}

// Each case pairs one invalid member with a valid title change; the title staying "Plan" shows the
// whole update is refused before anything is written.
TEST_F(MeetingsTest, InvalidChangesAreRefusedAndChangeNothing) {
  const Caller ann = account("ann@example.com");
  const Meeting m = meeting(ann, "Plan");
  const struct {
    const char* name;
    MeetingChanges changes;
  } cases[] = {
      {"unknown permission", {.permission = "everyone"}},
      {"outline not JSON", {.outline = "[{"}},
      {"insights not JSON", {.insights = "nope"}},
      {"negative duration", {.duration_ms = -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingChanges changes = c.changes;
    changes.title = "Changed";
    // The same meeting is reused across cases, which works only because no refused update changes
    // it.
    EXPECT_EQ(error_of(meetings().update(ann, m.token, changes, kNow)), kInvalid);
    EXPECT_EQ(meetings().open(ann, m.token)->meeting.title, "Plan");
  }
}

// `replace_transcript` must give back exactly what it was sent, whether the new transcript grows,
// is edited in the middle, shrinks or is emptied; `append_transcript` adds after the stored rows.
TEST_F(MeetingsTest, TranscriptsReplaceAppendAndReadInOrder) {
  const Caller ann = account("ann@example.com");
  const Meeting m = meeting(ann, "Standup");
  auto first = numbered_sentences(3);
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, first, kNow));
  EXPECT_EQ(meetings().transcript(ann, m.token).value(), first);

  const std::vector<Sentence> more = {{6000, 7000, "2", "Appended one."},
                                      {7000, 8000, "Unknown", "Appended two."}};
  // The appended sentences start at 6000, after the last stored one (4000..5800), and read back
  // after them.
  ASSERT_TRUE(meetings().append_transcript(ann, m.token, more, kNow + 1));
  auto all = first;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(meetings().transcript(ann, m.token).value(), all);

  // A growing live transcript, then an edit in the middle, then a shorter one.
  auto grown = all;
  grown.push_back({9000, 9500, "1", "Grown."});
  // `grown` keeps the five stored rows and adds one, the case the header describes as writing only
  // the new end.
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, grown, kNow + 2));
  EXPECT_EQ(meetings().transcript(ann, m.token).value(), grown);
  grown[1].text = "Corrected text.";
  grown[3].speaker_id = "3";
  // A changed text and a changed speaker in the middle must be written, even though the row count
  // stays the same.
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, grown, kNow + 3));
  EXPECT_EQ(meetings().transcript(ann, m.token).value(), grown);
  const std::vector<Sentence> shorter(grown.begin(), grown.begin() + 2);
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, shorter, kNow + 4));
  EXPECT_EQ(meetings().transcript(ann, m.token).value(), shorter);
  // An empty list clears the transcript and still counts as a change, so `updated_at` moves to
  // kNow + 5.
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, {}, kNow + 5));
  EXPECT_TRUE(meetings().transcript(ann, m.token)->empty());
  EXPECT_EQ(meetings().open(ann, m.token)->meeting.updated_at, kNow + 5);
  expect_index_intact();
}

// An edit replaces what the editor was shown: stored sentences starting
// after the last edited one were not in it and stay.
TEST_F(MeetingsTest, EditedTranscriptsKeepWhatTheEditWasNotSent) {
  const Caller ann = account("ann@example.com");
  // Starts are 0, 2000, 4000, 6000, 8000 and 10000; `edit_transcript` cuts at the latest start
  // among the sent sentences.
  const auto stored = numbered_sentences(6);  // starts 0, 2000, ..., 10000
  auto edited = [&](std::size_t count) {
    std::vector<Sentence> out(stored.begin(), stored.begin() + static_cast<long>(count));
    for (auto& s : out) s.text = "Corrected: " + s.text;
    return out;
  };
  auto with_tail = [&](std::vector<Sentence> head, std::size_t from) {
    head.insert(head.end(), stored.begin() + static_cast<long>(from), stored.end());
    return head;
  };
  // Sent starts are 0, 4000 and 6000: the stored 2000 row falls below the cut at 6000 and is
  // dropped, while 8000 and 10000 (indexes 4 and 5) are kept, hence `with_tail(middle_removed,
  // 4)`.
  std::vector<Sentence> middle_removed = {stored[0], stored[2], stored[3]};
  // A moved start (0 becomes 500) and a new speaker must count as changes, not only changed text.
  std::vector<Sentence> shifted = stored;
  shifted[0].start_ms = 500;
  shifted[0].speaker_id = "2";
  struct Case {
    std::string name;
    std::vector<Sentence> sent;
    std::vector<Sentence> kept;
    bool changed;
  };
  // For the case of the first three sentences, the cut is 4000, so stored sentences 3 to 5 stay
  // after the corrected ones; sending nothing, or the stored sentences unchanged, reports no
  // change.
  const std::vector<Case> cases = {
      {"every sentence corrected", edited(6), edited(6), true},
      {"the first three of a longer transcript", edited(3), with_tail(edited(3), 3), true},
      {"nothing sent", {}, stored, false},
      {"the same sentences again", stored, stored, false},
      {"a sentence left out before the last one sent", middle_removed, with_tail(middle_removed, 4),
       true},
      {"times and speaker changed", shifted, shifted, true},
  };
  // Each case uses a new meeting holding the same six stored sentences, so the cases do not affect
  // one another.
  for (const Case& c : cases) {
    const Meeting m = meeting(ann, c.name);
    ASSERT_TRUE(meetings().replace_transcript(ann, m.token, stored, kNow));
    auto changed = meetings().edit_transcript(ann, m.token, c.sent, kNow + 60);
    ASSERT_TRUE(changed) << c.name << ": " << changed.error();
    EXPECT_EQ(*changed, c.changed) << c.name;
    EXPECT_EQ(meetings().transcript(ann, m.token).value(), c.kept) << c.name;
    // `updated_at` moves only when the edit changed something.
    EXPECT_EQ(meetings().open(ann, m.token)->meeting.updated_at, c.changed ? kNow + 60 : kNow)
        << c.name;
  }
  // Checked after all cases: edits that replace some rows and keep others must leave both indexes
  // matching their rows.
  expect_index_intact();
  // Corrected words are found, replaced ones are not.
  EXPECT_FALSE(meetings().search(ann, "Corrected: Sentence number 2", 10)->empty());
}

// A workspace colleague can see a meeting whose permission is `workspace`, but `edit_transcript`
// is refused and the stored transcript stays as it was.
TEST_F(MeetingsTest, OnlyTheOwnerEditsATranscript) {
  const Caller ann = account("ann@example.com");
  const Caller bob = colleague("bob@example.com", ann);
  const Meeting m = meeting(ann, "Shared");
  ASSERT_TRUE(meetings().update(ann, m.token, {.permission = "workspace"}, kNow));
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, numbered_sentences(2), kNow));
  EXPECT_EQ(error_of(meetings().edit_transcript(bob, m.token, numbered_sentences(1), kNow)),
            kForbidden);
  EXPECT_EQ(meetings().transcript(ann, m.token).value(), numbered_sentences(2));
}

// `set_speaker_alias` with an existing speaker renames it, and an empty name removes the entry;
// the returned map is sorted by speaker id.
TEST_F(MeetingsTest, SpeakerAliasesAreSetRenamedAndRemoved) {
  const Caller ann = account("ann@example.com");
  const Meeting m = meeting(ann, "Interview");
  ASSERT_TRUE(meetings().set_speaker_alias(ann, m.token, "1", "Ann"));
  ASSERT_TRUE(meetings().set_speaker_alias(ann, m.token, "2", "Bob"));
  auto renamed = meetings().set_speaker_alias(ann, m.token, "2", "Robert");
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(renamed.value(), (Map{{"1", "Ann"}, {"2", "Robert"}}));
  auto removed = meetings().set_speaker_alias(ann, m.token, "1", "");
  EXPECT_EQ(removed.value(), (Map{{"2", "Robert"}}));
  EXPECT_EQ(meetings().speaker_aliases(ann, m.token).value(), (Map{{"2", "Robert"}}));
}

// Folders are made in the three scopes, listed per scope, renamed, and used to file one meeting,
// whose mappings and shared scopes are then checked.
TEST_F(MeetingsTest, FoldersInTheThreeScopesRoundTrip) {
  const Caller ann = account("ann@example.com");
  auto team = folders().create_teamspace(ann, "Design", R"({"type":"icon"})", kNow);
  ASSERT_TRUE(team) << team.error();
  // A space is a scope and a teamspace token; only the teamspace scope needs the token.
  const Space my{"my", ""};
  const Space shared{"workspace", ""};
  const Space teamspace{"teamspace", team->token};
  auto mine = folders().create(ann, my, "Private notes", R"({"type":"emoji","emoji":"📝"})", kNow);
  auto common = folders().create(ann, shared, "All hands", "{}", kNow + 1);
  auto design = folders().create(ann, teamspace, "Reviews", "{}", kNow + 2);
  ASSERT_TRUE(mine && common && design) << error_of(mine) << error_of(common) << error_of(design);
  EXPECT_EQ(design->teamspace_token, team->token);
  EXPECT_EQ(design->scope, "teamspace");
  EXPECT_EQ(folders().list(ann, my)->size(), 1u);
  EXPECT_EQ(folders().list(ann, shared)->front().name, "All hands");
  EXPECT_EQ(folders().list(ann, teamspace)->front().token, design->token);
  ASSERT_EQ(folders().teamspaces(ann)->size(), 1u);
  EXPECT_EQ(folders().teamspaces(ann)->front().role, "owner");

  auto renamed = folders().update(ann, mine->token, "Notes", R"({"type":"icon","icon":{}})");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "Notes");
  EXPECT_EQ(renamed->icon_data, R"({"type":"icon","icon":{}})");
  EXPECT_EQ(error_of(folders().update(ann, mine->token, std::nullopt, "not json")), kInvalid);
  EXPECT_EQ(error_of(folders().update(ann, mine->token, "", std::nullopt)), kInvalid);

  const Meeting m = meeting(ann, "Review");
  ASSERT_TRUE(folders().add_meeting(ann, m.token, mine->token, kNow));
  auto only_mine = folders().folders_of(ann, m.token).value();
  EXPECT_EQ(only_mine.mappings.size(), 1u);
  EXPECT_FALSE(only_mine.has_shared_folder);

  ASSERT_TRUE(folders().add_meeting(ann, m.token, design->token, kNow + 1));
  // Filing a meeting into a folder it is already in succeeds without adding a second mapping, so
  // the count below is 3.
  ASSERT_TRUE(folders().add_meeting(ann, m.token, design->token, kNow + 2));  // once only
  ASSERT_TRUE(folders().add_meeting(ann, m.token, common->token, kNow + 3));
  auto mapped = folders().folders_of(ann, m.token).value();
  ASSERT_EQ(mapped.mappings.size(), 3u);
  EXPECT_EQ(mapped.mappings[1].folder.token, design->token);
  EXPECT_EQ(mapped.mappings[1].meeting_token, m.token);
  EXPECT_TRUE(mapped.has_shared_folder);
  // Only the workspace and teamspace folders count as shared; the my-space folder does not appear
  // in these scopes.
  EXPECT_EQ(mapped.shared_folder_scopes, (std::vector<std::string>{"teamspace", "workspace"}));
  EXPECT_EQ(tokens(folders().folder_meetings(ann, design->token, {}).value()),
            std::vector{m.token});
  EXPECT_EQ(tokens(folders().space_meetings(ann, teamspace, {}).value()), std::vector{m.token});
  EXPECT_EQ(tokens(folders().space_meetings(ann, shared, {}).value()), std::vector{m.token});

  // After the workspace folder mapping goes, the meeting leaves the workspace space listing, and
  // only the teamspace scope remains shared.
  ASSERT_TRUE(folders().remove_meeting(ann, m.token, common->token));
  EXPECT_TRUE(folders().space_meetings(ann, shared, {})->meetings.empty());
  EXPECT_EQ(folders().folders_of(ann, m.token)->shared_folder_scopes,
            std::vector<std::string>{"teamspace"});
}

// A workspace member who is not the folder's creator may delete a workspace-scoped folder; the
// meeting survives, but its filing, and the access the folder gave, go with it.
TEST_F(MeetingsTest, DeletingAFolderKeepsItsMeetings) {
  const Caller ann = account("ann@example.com");
  const Caller carol = colleague("carol@example.com", ann);
  auto folder = folders().create(ann, {"workspace", ""}, "Shared", "{}", kNow).value();
  const Meeting m = meeting(ann, "Kept");
  // The meeting is private, so the colleague's feed shows it only through the shared folder.
  ASSERT_TRUE(folders().add_meeting(ann, m.token, folder.token, kNow));
  EXPECT_EQ(tokens(meetings().home_feed(carol, {}).value()), std::vector{m.token});

  ASSERT_TRUE(folders().remove(carol, folder.token));
  EXPECT_EQ(error_of(folders().folder_meetings(ann, folder.token, {})), kNotFound);
  EXPECT_TRUE(meetings().open(ann, m.token));
  // Deleting the folder removes its mappings, and the meeting stays in its owner's own list.
  EXPECT_TRUE(folders().folders_of(ann, m.token)->mappings.empty());
  EXPECT_EQ(tokens(meetings().mine(ann, {}).value()), std::vector{m.token});
  // Carol saw it only through the folder.
  EXPECT_TRUE(meetings().home_feed(carol, {})->meetings.empty());
  // Once the folder is gone, a private meeting is refused to the colleague.
  EXPECT_EQ(error_of(meetings().open(carol, m.token)), kForbidden);
}

// Four roles are set up: the owner, an account in another workspace, a colleague in a teamspace,
// and a colleague outside it; each refused call must return the exact error text.
TEST_F(MeetingsTest, EveryCallRefusesWhatTheCallerMayNotUse) {
  const Caller ann = account("ann@example.com");
  const Caller bob = account("bob@other.example");           // another workspace
  const Caller carol = colleague("carol@example.com", ann);  // ann's workspace, in the teamspace
  const Caller dave = colleague("dave@example.com", ann);    // ann's workspace only
  // The teamspace membership is added before the cases run, so the teamspace colleague's results
  // below rely on it.
  auto team = folders().create_teamspace(ann, "Leads", "{}", kNow).value();
  ASSERT_TRUE(folders().add_teamspace_member(ann, team.token, carol.user_id, "member", kNow));
  const Space teamspace{"teamspace", team.token};
  auto my_folder = folders().create(ann, {"my", ""}, "Mine", "{}", kNow).value();
  auto team_folder = folders().create(ann, teamspace, "Leads only", "{}", kNow).value();
  const Meeting m = meeting(ann, "Board");
  // Setting a participant creates the person and company whose tokens are read next; there is
  // exactly one of each, so `front()` picks them.
  ASSERT_TRUE(people().set_participants(ann, m.token, {{"eve@acme.com", "Eve"}}));
  const Meeting in_team = meeting(ann, "Team");
  ASSERT_TRUE(folders().add_meeting(ann, in_team.token, team_folder.token, kNow));
  const std::string eve = people().people(ann).value().front().token;
  const std::string acme = people().companies(ann).value().front().token;

  // Every `error_of` call runs while the array is built, in the order listed, and the loop only
  // compares; a refused call changes nothing, so later cases see the same state.
  const struct {
    const char* name;
    std::string error;
    std::string expected;
  } cases[] = {
      // Another workspace.
      {"bob opens", error_of(meetings().open(bob, m.token)), kForbidden},
      {"bob reads the transcript", error_of(meetings().transcript(bob, m.token)), kForbidden},
      {"bob renames", error_of(meetings().update(bob, m.token, {.title = "x"}, kNow)), kForbidden},
      {"bob deletes", error_of(meetings().remove(bob, m.token)), kForbidden},
      {"bob files", error_of(folders().add_meeting(bob, m.token, my_folder.token, kNow)),
       kForbidden},
      {"bob lists a folder", error_of(folders().folder_meetings(bob, my_folder.token, {})),
       kForbidden},
      {"bob lists the teamspace", error_of(folders().list(bob, teamspace)), kForbidden},
      {"bob makes a teamspace folder", error_of(folders().create(bob, teamspace, "x", "{}", kNow)),
       kForbidden},
      {"bob opens a person", error_of(people().person(bob, eve)), kForbidden},
      {"bob opens a company", error_of(people().company(bob, acme)), kForbidden},
      {"bob lists a person's meetings", error_of(people().person_meetings(bob, eve, {})),
       kForbidden},
      // Ann's private meeting and my-space folder inside her own workspace.
      {"dave opens", error_of(meetings().open(dave, m.token)), kForbidden},
      {"dave replaces the transcript",
       error_of(meetings().replace_transcript(dave, m.token, numbered_sentences(1), kNow)),
       kForbidden},
      {"dave names a speaker", error_of(meetings().set_speaker_alias(dave, m.token, "1", "x")),
       kForbidden},
      {"dave sets participants", error_of(people().set_participants(dave, m.token, {})),
       kForbidden},
      {"dave renames ann's folder", error_of(folders().update(dave, my_folder.token, "x", {})),
       kForbidden},
      {"dave deletes ann's folder", error_of(folders().remove(dave, my_folder.token)), kForbidden},
      {"dave opens a person of a private meeting", error_of(people().person(dave, eve)),
       kForbidden},
      // A teamspace dave is not in.
      {"dave lists teamspace folders", error_of(folders().list(dave, teamspace)), kForbidden},
      {"dave lists teamspace meetings", error_of(folders().space_meetings(dave, teamspace, {})),
       kForbidden},
      {"dave lists a teamspace folder",
       error_of(folders().folder_meetings(dave, team_folder.token, {})), kForbidden},
      {"dave opens a teamspace meeting", error_of(meetings().open(dave, in_team.token)),
       kForbidden},
      {"dave adds a member",
       error_of(folders().add_teamspace_member(dave, team.token, dave.user_id, "member", kNow)),
       kForbidden},
      // Members who are not owners, and outsiders, are not added.
      {"carol adds a member",
       error_of(folders().add_teamspace_member(carol, team.token, dave.user_id, "member", kNow)),
       kForbidden},
      {"ann adds an outsider",
       error_of(folders().add_teamspace_member(ann, team.token, bob.user_id, "member", kNow)),
       kForbidden},
      // Carol sees the teamspace meeting but may not change it.
      {"carol renames a teamspace meeting",
       error_of(meetings().update(carol, in_team.token, {.title = "x"}, kNow)), kForbidden},
      {"carol files it elsewhere",
       error_of(folders().add_meeting(carol, in_team.token, team_folder.token, kNow)), kForbidden},
      // Unknown tokens.
      {"unknown meeting", error_of(meetings().open(ann, "no-such-token")), kNotFound},
      {"unknown folder", error_of(folders().folder_meetings(ann, "no-such-token", {})), kNotFound},
      {"unknown teamspace", error_of(folders().list(ann, {"teamspace", "nope"})), kNotFound},
      {"unknown scope", error_of(folders().list(ann, {"everyone", ""})), kInvalid},
  };
  // Each mismatch is reported with the name of its case.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;

  // What the same callers may do.
  auto carol_view = meetings().open(carol, in_team.token);
  ASSERT_TRUE(carol_view) << carol_view.error();
  // A teamspace member can open a teamspace meeting but not edit it.
  EXPECT_FALSE(carol_view->can_edit);
  EXPECT_EQ(folders().list(carol, teamspace)->size(), 1u);
  // My-space folders belong to one user, so the colleague's own list is empty.
  EXPECT_TRUE(folders().list(dave, {"my", ""})->empty());  // not ann's my-space folders
  EXPECT_TRUE(meetings().home_feed(bob, {})->meetings.empty());
  EXPECT_TRUE(people().people(dave)->empty());
  EXPECT_TRUE(meetings().search(bob, "Board", 10)->empty());
  EXPECT_TRUE(meetings().search(dave, "Board", 10)->empty());

  // A meeting shared with the workspace by its sharing level opens but is
  // not listed; a public one likewise.
  ASSERT_TRUE(meetings().update(ann, m.token, {.permission = "workspace"}, kNow));
  // After the owner widens the permission to `workspace`, a colleague outside the teamspace can
  // open the meeting, view only, yet the feed does not list it and the other workspace is still
  // refused.
  auto dave_view = meetings().open(dave, m.token);
  ASSERT_TRUE(dave_view) << dave_view.error();
  EXPECT_FALSE(dave_view->can_edit);
  EXPECT_TRUE(meetings().home_feed(dave, {})->meetings.empty());
  EXPECT_EQ(error_of(meetings().open(bob, m.token)), kForbidden);
}

// The feed shows the caller's own meetings and those filed in shared folders the caller can open,
// ordered by the meetings' creation times.
TEST_F(MeetingsTest, FeedShowsOwnAndSharedFolderMeetingsNewestFirst) {
  const Caller ann = account("ann@example.com");
  const Caller carol = colleague("carol@example.com", ann);
  auto team = folders().create_teamspace(carol, "Sales", "{}", kNow).value();
  auto team_folder =
      folders().create(carol, {"teamspace", team.token}, "Deals", "{}", kNow).value();
  auto shared = folders().create(carol, {"workspace", ""}, "All", "{}", kNow).value();
  // Creation times are kNow, +10, +20 and +30, which fix the expected order.
  const Meeting own = meeting(ann, "Own", kNow);
  const Meeting carol_private = meeting(carol, "Carol private", kNow + 10);
  const Meeting carol_shared = meeting(carol, "Carol shared", kNow + 20);
  const Meeting carol_team = meeting(carol, "Carol team", kNow + 30);
  ASSERT_TRUE(folders().add_meeting(carol, carol_shared.token, shared.token, kNow));
  ASSERT_TRUE(folders().add_meeting(carol, carol_team.token, team_folder.token, kNow));

  // Before joining the teamspace, the caller sees the workspace-folder meeting (+20) ahead of the
  // own one (kNow); the colleague's private and teamspace meetings are missing.
  EXPECT_EQ(tokens(meetings().home_feed(ann, {}).value()),
            (std::vector{carol_shared.token, own.token}));
  // Joining the teamspace adds its meeting (+30), which comes first.
  ASSERT_TRUE(folders().add_teamspace_member(carol, team.token, ann.user_id, "member", kNow));
  EXPECT_EQ(tokens(meetings().home_feed(ann, {}).value()),
            (std::vector{carol_team.token, carol_shared.token, own.token}));
  // `mine` lists every meeting the user created, filed or not, newest first.
  EXPECT_EQ(tokens(meetings().mine(carol, {}).value()),
            (std::vector{carol_team.token, carol_shared.token, carol_private.token}));
}

// A folder lists its meetings by their `created_at`, not by when they were filed, and for equal
// creation times the later-made meeting comes first.
TEST_F(MeetingsTest, FolderListsItsMeetingsByTheirCreationNotTheirFiling) {
  const Caller ann = account("ann@example.com");
  const Caller carol = colleague("carol@example.com", ann);
  auto shared = folders().create(ann, {"workspace", ""}, "All", "{}", kNow).value();
  auto other = folders().create(ann, {"workspace", ""}, "Other", "{}", kNow).value();
  const Meeting middle = meeting(ann, "Middle", kNow + 20);
  const Meeting oldest = meeting(carol, "Oldest", kNow);
  const Meeting tie_first = meeting(ann, "Tie first", kNow + 30);
  const Meeting tie_second = meeting(ann, "Tie second", kNow + 30);
  const Meeting newest = meeting(carol, "Newest", kNow + 40);
  const Meeting elsewhere = meeting(ann, "Elsewhere", kNow + 50);
  // Filed in another order than made, the oldest last.
  const std::pair<const Meeting*, const Caller*> filed[] = {{&newest, &carol},
                                                            {&tie_first, &ann},
                                                            {&middle, &ann},
                                                            {&tie_second, &ann},
                                                            {&oldest, &carol}};
  // Filing times all come after every creation time and rise in an order that differs from the
  // creation order.
  std::int64_t at = kNow + 100;
  for (const auto& [m, who] : filed) {
    ASSERT_TRUE(folders().add_meeting(*who, m->token, shared.token, at++));
  }
  ASSERT_TRUE(folders().add_meeting(ann, elsewhere.token, other.token, at));
  // By creation: +40, the two +30 meetings with the later-made one first, then +20 and kNow.
  const std::vector expected{newest.token, tie_second.token, tie_first.token, middle.token,
                             oldest.token};

  EXPECT_EQ(tokens(folders().folder_meetings(carol, shared.token, {}).value()), expected);
  std::vector<std::string> paged;
  // Pages of two at offsets 0, 2 and 4; `has_more` is true while offset + 2 < 5, so it is true,
  // true, then false, and the loop stops after the third page.
  for (std::int64_t offset = 0;; offset += 2) {
    auto page = folders().folder_meetings(ann, shared.token, {2, offset}).value();
    for (const auto& t : tokens(page)) paged.push_back(t);
    EXPECT_EQ(page.has_more, offset + 2 < 5) << offset;
    if (!page.has_more) break;
  }
  EXPECT_EQ(paged, expected);
  EXPECT_EQ(tokens(folders().folder_meetings(ann, other.token, {}).value()),
            std::vector{elsewhere.token});

  // Taken out and filed again, a meeting keeps its place by creation.
  ASSERT_TRUE(folders().remove_meeting(ann, middle.token, shared.token));
  ASSERT_TRUE(folders().add_meeting(ann, middle.token, shared.token, at + 1));
  EXPECT_EQ(tokens(folders().folder_meetings(ann, shared.token, {}).value()), expected);

  // Should a creation time ever change, the folder follows it.
  auto db = db_->lease();
  // Moving a creation time directly in the table moves the meeting in the folder, so the order is
  // read from the meeting row at query time.
  ASSERT_TRUE(
      run(db->query("UPDATE meetings SET created_at = ? WHERE id = ?", kNow - 1, newest.id)));
  EXPECT_EQ(
      tokens(folders().folder_meetings(ann, shared.token, {}).value()),
      (std::vector{tie_second.token, tie_first.token, middle.token, oldest.token, newest.token}));
}

// Forty meetings share one creation second, so the order among them comes only from the tie rule;
// the second page of 20 is full yet reports no more rows.
TEST_F(MeetingsTest, PagesEndWithAFullPageThenAnEmptyOne) {
  const Caller ann = account("ann@example.com");
  std::vector<std::string> made;
  for (int i = 0; i < 40; ++i) made.push_back(meeting(ann, "M" + std::to_string(i), kNow).token);
  const std::vector<std::string> newest_first(made.rbegin(), made.rend());

  // Both lists are run through member-function pointers with the same expectations; with only the
  // caller's own meetings and no folders, the feed equals `mine`.
  for (auto list : {&Meetings::mine, &Meetings::home_feed}) {
    Meetings store = meetings();
    std::vector<std::string> seen;
    auto first = (store.*list)(ann, {20, 0}).value();
    auto second = (store.*list)(ann, {20, 20}).value();
    auto third = (store.*list)(ann, {20, 40}).value();
    EXPECT_TRUE(first.has_more);
    EXPECT_EQ(second.meetings.size(), 20u);
    EXPECT_FALSE(second.has_more);
    EXPECT_TRUE(third.meetings.empty());
    EXPECT_FALSE(third.has_more);
    for (const auto* page : {&first, &second}) {
      for (const auto& t : tokens(*page)) seen.push_back(t);
    }
    EXPECT_EQ(seen, newest_first);  // same creation second: later rows first, none twice

    // The page bounds are brought into range: an offset past the end gives an empty page, a limit
    // of 0 gives one row, a limit of 1000 is capped at kMaxPageSize (all 40 fit), and an offset of
    // -7 reads from the start.
    EXPECT_TRUE((store.*list)(ann, {20, 1'000'000})->meetings.empty());
    EXPECT_EQ((store.*list)(ann, {0, 0})->meetings.size(), 1u);      // at least one row
    EXPECT_EQ((store.*list)(ann, {1000, 0})->meetings.size(), 40u);  // capped at 100
    EXPECT_EQ(tokens((store.*list)(ann, {5, -7}).value()),
              std::vector(newest_first.begin(), newest_first.begin() + 5));
  }
  // With 40 + 70 = 110 meetings, a limit of 1000 returns exactly 100.
  for (int i = 0; i < 70; ++i) meeting(ann, "More", kNow + 1);
  EXPECT_EQ(meetings().mine(ann, {1000, 0})->meetings.size(), std::size_t{kMaxPageSize});
}

// The plans of the three list queries must use their named index and need neither a table scan nor
// a temporary B-tree for sorting.
TEST_F(MeetingsTest, ListQueriesUseTheirIndexes) {
  auto db = db_->lease();
  // The texts live through the loop: the statement cache is keyed by address.
  const std::string mine = std::string("EXPLAIN QUERY PLAN ") + rows::kMineSql;
  const std::string feed = std::string("EXPLAIN QUERY PLAN ") + rows::kHomeFeedSql;
  const std::string folder = std::string("EXPLAIN QUERY PLAN ") + rows::kFolderSql;
  // Column 3 of an EXPLAIN QUERY PLAN row is SQLite's detail text, such as "SEARCH ... USING INDEX
  // ...".
  const auto detail = [](const Query& q) { return q.text(3); };
  // The bound values only give every placeholder a value; the plan does not depend on them.
  const struct {
    const std::string& explain;
    Result<std::vector<std::string>> plan;
    const char* index;
  } cases[] = {
      {mine, all_rows(db->query(mine.c_str(), 1, 1, 20, 0), detail), "meetings_by_owner"},
      {feed, all_rows(db->query(feed.c_str(), 1, 1, 20, 0), detail), "meetings_feed"},
      {folder, all_rows(db->query(folder.c_str(), 1, 20, 0), detail), "folder_items_newest"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.plan) << c.explain << ": " << c.plan.error();
    std::string text;
    for (const auto& line : *c.plan) text += line + "\n";
    // A "SCAN" line would mean a full table read.
    EXPECT_EQ(text.find("SCAN "), std::string::npos) << c.explain << "\n" << text;
    // A "TEMP B-TREE" line would mean the rows are sorted after they are read, instead of being
    // read in index order.
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;  // no sort step
    EXPECT_NE(text.find(std::string("INDEX ") + c.index), std::string::npos) << text;
  }
}

TEST_F(MeetingsTest, SearchFindsAWordInALongTranscriptAndForgetsReplacedText) {
  const Caller ann = account("ann@example.com");
  const Meeting m = meeting(ann, "Quarterly planning");
  // Sentence 4321 starts at 4321 * 2000 = 8,642,000 ms, the value checked for the hit.
  auto sentences = numbered_sentences(5000);
  sentences[4321].text = "The zanzibar initiative needs a second review.";
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, sentences, kNow));
  const Meeting other = meeting(ann, "Zanzibar trip");

  // An upper-case query finds lower-case text, so search ignores case.
  auto hits = meetings().search(ann, "ZANZIBAR", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].meeting_token, other.token);  // title hits first
  // A title hit carries no transcript position.
  EXPECT_FALSE((*hits)[0].start_ms);
  EXPECT_EQ((*hits)[1].meeting_token, m.token);
  EXPECT_EQ((*hits)[1].start_ms, 4321 * 2000);
  EXPECT_EQ((*hits)[1].snippet, sentences[4321].text);
  EXPECT_EQ((*hits)[1].title, "Quarterly planning");

  // Only this row changes, and the old word must leave the index when the row is replaced.
  sentences[4321].text = "The aurora initiative needs a second review.";
  ASSERT_TRUE(meetings().replace_transcript(ann, m.token, sentences, kNow + 1));
  hits = meetings().search(ann, "zanzibar", 10);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].meeting_token, other.token);
  ASSERT_EQ(meetings().search(ann, "aurora initiative", 10)->size(), 1u);
  EXPECT_EQ(meetings().search(ann, "aurora initiative", 10)->front().start_ms, 4321 * 2000);

  // Renamed titles and deleted meetings leave the index too.
  ASSERT_TRUE(meetings().update(ann, other.token, {.title = "Lisbon trip"}, kNow));
  // Renaming removes the old title from the title index.
  EXPECT_TRUE(meetings().search(ann, "zanzibar", 10)->empty());
  ASSERT_TRUE(meetings().remove(ann, m.token));
  EXPECT_TRUE(meetings().search(ann, "aurora", 10)->empty());
  // A later meeting and transcript must not bring back the removed meeting's text.
  const Meeting after = meeting(ann, "After");
  ASSERT_TRUE(meetings().replace_transcript(ann, after.token, numbered_sentences(10), kNow));
  EXPECT_TRUE(meetings().search(ann, "aurora", 10)->empty());
  expect_index_intact();
}

// Chinese text and words of two characters are found in both titles and transcripts.
TEST_F(MeetingsTest, SearchFindsChineseAndShortWords) {
  const Caller ann = account("ann@example.com");
  const Meeting zh = meeting(ann, "产品评审会议");
  ASSERT_TRUE(meetings().replace_transcript(
      ann, zh.token,
      {{0, 3000, "1", "我们下周发布新版本。"}, {3000, 5000, "2", "预算需要再确认一下。"}}, kNow));
  const Meeting en = meeting(ann, "AI roadmap");
  ASSERT_TRUE(meetings().replace_transcript(ann, en.token, {{0, 900, "1", "Q3 goals."}}, kNow));

  // A case with no start time expects a title hit; "ai" matches the title "AI roadmap" regardless
  // of case.
  const struct {
    const char* text;
    std::string token;
    std::optional<std::int64_t> start_ms;
  } cases[] = {
      {"发布新版本", zh.token, 0},  // indexed
      {"预算", zh.token, 3000},     // two characters: read, not indexed
      {"评审", zh.token, std::nullopt}, {"q3", en.token, 0}, {"ai", en.token, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hits = meetings().search(ann, c.text, 10);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().meeting_token, c.token);
    // Title hits must have no `start_ms`, and transcript hits must carry the start of the matching
    // sentence.
    EXPECT_EQ(hits->front().start_ms, c.start_ms);
  }
}

// Quotes, operators, prefix stars, column filters and NUL bytes in the query are searched for as
// text and never make the search fail.
TEST_F(MeetingsTest, SearchTakesQuerySyntaxLiterally) {
  const Caller ann = account("ann@example.com");
  const Meeting m = meeting(ann, "Syntax");
  ASSERT_TRUE(meetings().replace_transcript(
      ann, m.token,
      {{0, 1, "1", R"x(He said "NEAR(a b)" - not *that* OR this: ^col AND (x);)x"},
       {1, 2, "1", "plain words only"}},
      kNow));
  // Each piece occurs in the first sentence, and one hit per meeting means exactly one result.
  const std::string found_literally[] = {
      "\"NEAR(a b)\"", "*that*", "- not", "OR this", "^col", "(x);", "said \"", "AND (x)",
  };
  for (const auto& text : found_literally) {
    auto hits = meetings().search(ann, text, 10);
    ASSERT_TRUE(hits) << text << ": " << hits.error();
    EXPECT_EQ(hits->size(), 1u) << text;
  }
  // Only success is checked here, not the hits: the empty string, bare quotes, lone operators and
  // embedded NUL bytes must not turn into a query error.
  const std::string never_errors[] = {
      "\"",
      "\"\"",
      "'",
      "NEAR",
      "NEAR(plain only)",
      "plain*",
      "-plain",
      "plain NOT words",
      "col:plain",
      "{text}: plain",
      "*",
      "(",
      ")",
      "^",
      std::string("pla\0in", 6),
      std::string("\0\0\0", 3),
      "   ",
      "",
      "%",
      "_",
      "\\",
  };
  // `error_of` prints the error text when a query fails.
  for (const auto& text : never_errors) {
    auto hits = meetings().search(ann, text, 10);
    EXPECT_TRUE(hits) << text << ": " << error_of(hits);
  }
  // Operators are not obeyed: "plain NOT words" is not a match for the second sentence.
  EXPECT_TRUE(meetings().search(ann, "plain NOT words", 10)->empty());
  // A trailing star is not a prefix search, and "plain*" does not occur as text.
  EXPECT_TRUE(meetings().search(ann, "plain*", 10)->empty());
}

// Texts that look like SQL, quote fragments, LIKE wildcards, a NUL byte and a 1 MiB string are
// used in every text field of every store and must read back byte for byte.
TEST_F(MeetingsTest, HostileAndHugeTextIsStoredVerbatim) {
  const Caller ann = account("ann@example.com");
  // 1 MiB of one character, followed by a two-byte UTF-8 letter in the texts below, so the text
  // ends in a multi-byte character.
  const std::string huge(1 << 20, 'x');
  const std::string texts[] = {
      "Robert'); DROP TABLE meetings;--", "a\" OR \"1\"=\"1", "%_\\", "x'||(SELECT 1)||'",
      std::string("nul\0byte", 8),        huge + "é",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto made = meetings().create(ann, NewMeeting{.title = text, .language = text}, kNow);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(meetings().update(ann, made->token, {.summary = text}, kNow));
    // The same text serves as speaker id and sentence text, so the id is also stored verbatim.
    const std::vector<Sentence> sentences = {{0, 1, text, text}};
    ASSERT_TRUE(meetings().replace_transcript(ann, made->token, sentences, kNow));
    ASSERT_TRUE(meetings().set_speaker_alias(ann, made->token, text, text));
    ASSERT_TRUE(people().set_participants(ann, made->token, {{"p@x.example", text}}));
    auto folder = folders().create(ann, {"my", ""}, text, "{}", kNow);
    ASSERT_TRUE(folder) << folder.error();
    auto team = folders().create_teamspace(ann, text, "{}", kNow);
    ASSERT_TRUE(team) << team.error();

    const Meeting m = meetings().open(ann, made->token).value().meeting;
    EXPECT_EQ(m.title, text);
    EXPECT_EQ(m.language, text);
    EXPECT_EQ(m.summary, text);
    EXPECT_EQ(meetings().transcript(ann, made->token).value(), sentences);
    EXPECT_EQ(meetings().speaker_aliases(ann, made->token).value().at(text), text);
    EXPECT_EQ(people().participants(ann, made->token).value().front().display_name, text);
    // An update with both members empty changes nothing and returns the folder, which serves here
    // to read its stored name.
    EXPECT_EQ(folders().update(ann, folder->token, std::nullopt, std::nullopt)->name, text);
    // The teamspace just made is the last one listed.
    EXPECT_EQ(folders().teamspaces(ann)->back().name, text);
    // Only success is checked for a 64-byte prefix of each text, because the prefix may end inside
    // a multi-byte character.
    EXPECT_TRUE(meetings().search(ann, text.substr(0, 64), 10));
  }
  auto found = meetings().search(ann, "DROP TABLE meetings", 10);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->empty());
  // What is not JSON where JSON belongs is refused.
  EXPECT_EQ(error_of(folders().create(ann, {"my", ""}, "x", "{", kNow)), kInvalid);
  EXPECT_EQ(error_of(folders().create_teamspace(ann, "x", "[1", kNow)), kInvalid);
  // An empty folder name is refused like invalid JSON.
  EXPECT_EQ(error_of(folders().create(ann, {"my", ""}, "", "{}", kNow)), kInvalid);
  expect_index_intact();
}

// Participants' addresses become people, and their domains become companies that are counted,
// listed and used to find meetings.
TEST_F(MeetingsTest, ParticipantsMakePeopleAndCompanies) {
  const Caller ann = account("ann@example.com");
  const Meeting first = meeting(ann, "Kick-off", kNow);
  const Meeting second = meeting(ann, "Follow-up", kNow + 100);
  ASSERT_TRUE(people().set_participants(
      ann, first.token,
      {{" Eve@Acme.COM ", "Eve Stone"}, {"frank@acme.com", ""}, {"gina@globex.io", "Gina Ruiz"}}));
  ASSERT_TRUE(people().set_participants(ann, second.token, {{"eve@acme.com", ""}}));
  // An address with no '@', or with nothing after it, is refused.
  EXPECT_EQ(error_of(people().set_participants(ann, second.token, {{"no-at-sign", "x"}})),
            kInvalid);
  EXPECT_EQ(error_of(people().set_participants(ann, second.token, {{"trailing@", "x"}})), kInvalid);

  auto everyone = people().people(ann).value();
  ASSERT_EQ(everyone.size(), 3u);
  EXPECT_EQ(everyone[0].email, "eve@acme.com");      // seen most recently
  EXPECT_EQ(everyone[0].display_name, "Eve Stone");  // an empty name keeps the known one
  EXPECT_EQ(everyone[0].last_seen_at, kNow + 100);
  ASSERT_TRUE(everyone[0].company);
  EXPECT_EQ(everyone[0].company->domain, "acme.com");
  EXPECT_EQ(everyone[0].company->display_name, "Acme");
  // A person first seen with an empty name is named after the part of the address before '@'.
  std::set<std::string> names;
  for (const auto& p : everyone) names.insert(p.display_name);
  EXPECT_EQ(names, (std::set<std::string>{"Eve Stone", "frank", "Gina Ruiz"}));

  auto companies = people().companies(ann).value();
  ASSERT_EQ(companies.size(), 2u);
  EXPECT_EQ(companies[0].domain, "acme.com");
  // Two people share the first domain.
  EXPECT_EQ(companies[0].people_count, 2);
  auto acme = people().company(ann, companies[0].token).value();
  EXPECT_EQ(acme.people.size(), 2u);

  // Pages of one, newest meeting first: the first page holds the +100 meeting, `total` counts
  // both, and `has_more` is set.
  auto eve_meetings = people().person_meetings(ann, everyone[0].token, {1, 0}).value();
  EXPECT_EQ(tokens(eve_meetings), std::vector{second.token});
  // Lists of a person or a company report `total`, unlike `mine` and the feed.
  EXPECT_EQ(eve_meetings.total, 2);
  EXPECT_TRUE(eve_meetings.has_more);
  auto rest = people().person_meetings(ann, everyone[0].token, {1, 1}).value();
  EXPECT_EQ(tokens(rest), std::vector{first.token});
  EXPECT_FALSE(rest.has_more);
  auto acme_meetings = people().company_meetings(ann, companies[0].token, {20, 0}).value();
  EXPECT_EQ(acme_meetings.total, 2);
  auto globex_meetings = people().company_meetings(ann, companies[1].token, {20, 0}).value();
  EXPECT_EQ(tokens(globex_meetings), std::vector{first.token});
  EXPECT_EQ(globex_meetings.total, 1);
  EXPECT_EQ(people().person(ann, everyone[0].token)->email, "eve@acme.com");

  // Replacing the participants drops the ones left out.
  ASSERT_TRUE(people().set_participants(ann, first.token, {{"eve@acme.com", ""}}));
  // Replacing the participants drops the people who are left out, and the company left without
  // people is no longer listed.
  EXPECT_EQ(people().companies(ann)->size(), 1u);
  EXPECT_EQ(people().participants(ann, first.token)->size(), 1u);
}

TEST(CompanyNames, ComeFromTheDomain) {
  // The domain is the part after the last '@', lower-cased.
  EXPECT_EQ(email_domain("Ann@Sub.Acme.COM"), "sub.acme.com");
  // With two '@' signs, the domain is what follows the last one.
  EXPECT_EQ(email_domain("a@b@gmail.com"), "gmail.com");
  EXPECT_EQ(email_domain("nobody"), "");
  EXPECT_EQ(email_domain("@acme.com"), "");
  // The company name is the domain's first label with its first letter capitalized and the rest
  // unchanged.
  EXPECT_EQ(company_name("acme-labs.com"), "Acme-labs");
  EXPECT_EQ(company_name("gmail.com"), "Gmail");
}

// Guest uploads are claimed by an account: each becomes that account's meeting once, and only the
// tokens of guest files are claimed.
TEST_F(MeetingsTest, GuestFilesBecomeTheClaimersMeetingsOnceAndOnlyByToken) {
  GuestFiles guests(*db_);
  auto paid = guests.create("call 'one'.mp3", kNow - 100);
  // An empty file name is accepted.
  auto unpaid = guests.create("", kNow - 50);
  ASSERT_TRUE(paid && unpaid);
  ASSERT_TRUE(guests.set_payed(paid->token, true));
  ASSERT_TRUE(guests.set_duration(paid->token, 61'500));
  // An unknown token gives kNotFound, and a negative duration gives kInvalid.
  EXPECT_EQ(error_of(guests.set_payed("no-such-token", true)), kNotFound);
  EXPECT_EQ(error_of(guests.set_duration(paid->token, -1)), kInvalid);

  // Unknown tokens are left out of the map, not reported as false.
  auto states = guests.payed({paid->token, unpaid->token, "no-such-token"});
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(*states, (std::map<std::string, bool>{{paid->token, true}, {unpaid->token, false}}));

  const Caller ann = account("ann@example.com");
  const Caller bob = account("bob@example.com");
  const Meeting bobs = meeting(bob, "Bob's own");
  // Bob's meeting is no guest file: naming its token claims nothing.
  auto claimed = guests.claim(ann, {paid->token, bobs.token, paid->token, "no-such-token"}, kNow);
  // A repeated token, a meeting that is not a guest file and an unknown token are skipped, so one
  // token is returned.
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, std::vector<std::string>{paid->token});

  auto opened = meetings().open(ann, paid->token);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->can_edit);
  EXPECT_EQ(opened->meeting.title, "call 'one'.mp3");
  EXPECT_EQ(opened->meeting.duration_ms, 61'500);
  EXPECT_TRUE(opened->meeting.payed);
  // The claimed meeting keeps the file's name, duration, paid flag, media key and creation time,
  // with only the uploaded bit set.
  EXPECT_EQ(opened->meeting.status, kUploaded);
  EXPECT_EQ(opened->meeting.media_key, paid->media_key);
  EXPECT_EQ(opened->meeting.created_at, kNow - 100);
  // Bob's own meeting is untouched by the claim that named it.
  EXPECT_EQ(error_of(meetings().open(bob, bobs.token)), "(succeeded)");

  // Claimed files are no guest files any more; a repeated hand-over answers
  // the same, and another account gets nothing.
  EXPECT_TRUE(guests.payed({paid->token})->empty());
  // Claiming again for the same account returns the same token, while another account gets
  // nothing.
  EXPECT_EQ(*guests.claim(ann, {paid->token}, kNow + 1), std::vector<std::string>{paid->token});
  EXPECT_TRUE(guests.claim(bob, {paid->token}, kNow + 1)->empty());
  EXPECT_EQ(error_of(meetings().open(bob, paid->token)), kForbidden);

  // The title index knows the claimed file.
  auto hits = meetings().search(ann, "call 'one'", 10);
  ASSERT_TRUE(hits) << hits.error();
  // Claiming adds the title to the search index, and the quote inside the query is taken
  // literally.
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().meeting_token, paid->token);
  expect_index_intact();
}

}  // namespace
}  // namespace skivra::server::store
