// Live recording through the routes of an in-process server: start, the
// stream token at /v1/listen, saving, the signed upload and its PUT, the
// finish and the jobs after it, and every refusal on the way. The recording
// is spoken by flite at test time.

#include "api/live/live_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <thread>

#include "api/codes.hpp"
#include "api/listen/endpoint.hpp"
#include "api/live/live_values.hpp"
#include "live/live_area.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/live_sessions.hpp"
#include "store/meetings.hpp"
#include "testing/listen_client.hpp"
#include "testing/server_process.hpp"
#include "testing/spoken.hpp"
#include "testing/test_server.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::api::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Headers;
using testing::Reply;
using testing::target_of;
using testing::TestServer;

// The sentence flite speaks into said.wav. It is the reference for the caption word error rate,
// and its word "report" must appear in the final transcript once the recording is transcribed from
// its file.
constexpr const char* kSaid = "please send me the report by friday";

// Each server gets the live area and a speech stream endpoint built from default Options, so
// /v1/listen is served by the same in-process server that hands out the stream tokens.
TestServer::Config with_live() {
  TestServer::Config config;
  config.areas.emplace_back(server::live::add_import_and_live);
  config.speech_stream = listen::speech_stream_endpoint(Options{});
  return config;
}

// One transcript sentence in the shape the persist route reads. speaker_id is a string here; a
// number in its place is refused, as a later case checks.
Json sentence(std::int64_t start, std::int64_t end, std::string speaker, std::string text) {
  return {{"start_time", start}, {"end_time", end}, {"speaker_id", speaker}, {"text", text}};
}

// Three sentences of a meeting so far, with the first `count` of them.
Json sentences(std::size_t count) {
  // Sentence 2 holds "billing migration" and sentence 3 holds "Friday". Later checks look for
  // exactly these words to tell which saves and which transcript survived.
  const Json all = Json::array(
      {sentence(0, 2400, "1", "Let us go through the release plan for the next sprint."),
       sentence(2500, 5100, "2", "The billing migration has to finish before the launch date."),
       sentence(5200, 8000, "1", "Then we keep the launch date and review the risks on Friday.")});
  // Takes the first `count` sentences, for example sentences(2) gives the first two. Every call
  // here passes 1 to 3, which stays within the three built above.
  return Json(std::vector<Json>(all.begin(), all.begin() + static_cast<long>(count)));
}

// A signed-in account and where it acts.
struct Account {
  // The bearer session returned by sign-in.
  std::string session;
  // The user and the workspace the requests act in. A colleague keeps its own user id but carries
  // the owner's workspace id.
  store::Caller caller;
};

// The audio folder is shared by the whole suite, but each test gets a fresh TestServer and
// database handle. Counters, meetings and the fake clock therefore start over in every test.
class LiveRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A random suffix keeps concurrent suites from sharing or deleting each other's folder.
    folder_ = fs::temp_directory_path() / ("skivra-live-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    // A failure to speak is only stored here. SetUp asserts on it, so every test reports the
    // reason instead of running without audio.
    if (auto spoken = testing::speak({kSaid}, folder_ / "said.wav"); !spoken) {
      setup_error_ = spoken.error();
    }
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    // Opens the server's own database file directly. The fixture can then read what the routes
    // stored and change plan and usage rows behind the server's back.
    auto opened = store::Database::open(server_.data_dir() / "skivra.db", 1);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }

  // Signs in through the server, then looks the user up by email to learn its id and default
  // workspace.
  Account account(const std::string& email) {
    const std::string session = server_.sign_in(email);
    auto user = store::Accounts(*db_).user_by_email(email);
    EXPECT_TRUE(user && *user);
    return Account{session, {(*user)->id, (*user)->default_workspace_id}};
  }
  // A member of `owner`'s workspace, acting there.
  Account colleague(const std::string& email, const Account& owner) {
    // The colleague is first a full account of its own, which is needed for its session.
    Account own = account(email);
    auto db = db_->lease();
    EXPECT_TRUE(
        store::run(db->query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                             "VALUES (?, ?, 'member', ?)",
                             owner.caller.workspace_id, own.caller.user_id, server_.now())));
    // The returned caller acts in the owner's workspace, so any refusal comes from meeting
    // ownership and not from workspace membership.
    return Account{own.session, {own.caller.user_id, owner.caller.workspace_id}};
  }
  // post and get both attach the caller's session and workspace token.
  Reply post(const std::string& target, const Json& body, const Account& who) const {
    return server_.client().post(target, body, workspace_headers(who));
  }
  Reply get(const std::string& target, const Account& who) const {
    return server_.client().get(target, workspace_headers(who));
  }
  // The workspace token is read from the workspaces row of the caller's workspace. If the lookup
  // fails or finds no row, the header is left out and only the bearer is sent.
  Headers workspace_headers(const Account& who) const {
    Headers headers = testing::bearer(who.session);
    auto db = db_->lease();
    auto token = store::first_row(
        db->query("SELECT token FROM workspaces WHERE id = ?", who.caller.workspace_id),
        [](const store::Query& q) { return q.text(0); });
    if (token && *token) headers.emplace_back("X-Workspace-Token", **token);
    return headers;
  }

  // The default body asks for realtime captions, so the reply carries a realtime block. The call
  // expects code 0 and returns only the data object.
  Json start(const Account& who,
             const Json& body = {{"title", "Weekly sync"}, {"realtime", true}}) const {
    const Reply reply = post("/api/live/session/start", body, who);
    EXPECT_EQ(reply.code(), 0) << reply.body;
    return reply.json()["data"];
  }
  // Every save also sends the same partial line for speaker "2". Duration is in seconds and is
  // stored in milliseconds: 8.04 is stored as 8040.
  Reply persist(const Account& who, const std::string& meeting, const Json& sent,
                double duration = 8.0) const {
    return post("/api/live/persist",
                {{"audio_token", meeting},
                 {"sentences", sent},
                 {"partials", {{"2", "and the"}}},
                 {"duration", duration}},
                who);
  }
  // The mime type is percent-encoded into the query, so "audio/wav" goes out as "audio%2Fwav". An
  // empty type is sent as an empty value.
  Reply presign(const Account& who, const std::string& meeting,
                const std::string& type = "audio/wav") const {
    return get("/api/live/upload/presign?audio_token=" + meeting +
                   "&mime_type=" + http::percent_encode(type),
               who);
  }
  Reply finish(const Account& who, const Json& body) const {
    return post("/api/live/session/finish", body, who);
  }
  // target_of keeps only the path and query of the signed URL. The PUT therefore reaches this
  // server with the signature parameters as issued.
  Reply put(const std::string& url, std::string_view bytes, std::string_view type) const {
    return server_.client().request("PUT", target_of(url), bytes,
                                    {{"Content-Type", std::string(type)}});
  }

  // On a failed lookup it records the failure and returns a default Meeting, so later expectations
  // fail instead of crashing.
  store::Meeting stored(const std::string& token) const {
    auto found = store::Meetings(*db_).find(token);
    EXPECT_TRUE(found) << found.error();
    return found.value_or(store::Meeting{});
  }
  // Joins sentence texts in stored order with a space after each one. No sentences, or a failed
  // read, gives "".
  std::string transcript_text(const Account& owner, const std::string& token) const {
    auto sentences = store::Meetings(*db_).transcript(owner.caller, token);
    EXPECT_TRUE(sentences) << sentences.error();
    std::string text;
    for (const auto& s : sentences.value_or(std::vector<store::Sentence>{})) text += s.text + " ";
    return text;
  }
  // Counts jobs of one kind whose JSON payload names this meeting. It returns -1 when the count
  // query fails or yields no row, so a broken query is never mistaken for zero jobs.
  std::int64_t jobs_of(std::string_view kind, const std::string& meeting) const {
    auto db = db_->lease();
    auto count = store::first_row(db->query("SELECT count(*) FROM jobs WHERE kind = ? AND "
                                            "json_extract(payload, '$.meeting') = ?",
                                            kind, meeting),
                                  [](const store::Query& q) { return q.integer(0); });
    return count && *count ? **count : -1;
  }
  // Waits until the meeting's status has all of `bits`.
  bool reaches(const std::string& token, std::int64_t bits, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((stored(token).status & bits) == bits) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Connects with the token only and no query, which is enough to see whether the handshake is
  // accepted or refused.
  base::Result<std::unique_ptr<testing::ListenClient>> stream(const std::string& token) const {
    return testing::ListenClient::connect(server_.port(), {.token = token});
  }

  // The folder and any setup error are static because SetUpTestSuite fills them once for all
  // tests.
  static inline fs::path folder_;
  static inline std::string setup_error_;
  // A member, so every test builds its server with the live area and listen endpoint before SetUp
  // runs.
  TestServer server_{with_live()};
  std::unique_ptr<store::Database> db_;
};

// Walks one recording through start, streamed captions, two saves, a signed upload, finish, and
// the background jobs that retranscribe and analyse the file.
TEST_F(LiveRoutes, ARecordingStartsStreamsSavesUploadsAndFinishesWithItsFileTranscribed) {
  const Account ann = account("ann@example.com");
  const Json started = start(ann, {{"title", "Weekly sync"},
                                   {"language", "en"},
                                   {"realtime", true},
                                   {"sources", {{{"source", "microphone"}, {"label", "Mic"}}}},
                                   {"calendar_event_token", "evt_42"}});
  const std::string meeting = started["audio_token"];
  const Json realtime = started["realtime"];
  // Captions go to this server's own socket at the port the in-process server listens on.
  EXPECT_EQ(realtime["websocket_url"],
            "ws://127.0.0.1:" + std::to_string(server_.port()) + "/v1/listen");
  // The front end is told to authenticate with a token, which it sends as the socket subprotocol.
  EXPECT_EQ(realtime["connections"][0]["auth_type"], "token");
  EXPECT_EQ(realtime["language"], "en");
  // A new account is on the free plan: an hour a session, 20 a month.
  EXPECT_EQ(started["limits"], Json::parse(R"({"max_duration_seconds":3600,
                                               "remaining_sessions":19,
                                               "monthly_session_limit":20})"));
  // Start alone already creates the meeting, marked live and carrying the given title.
  const store::Meeting live = stored(meeting);
  EXPECT_TRUE(store::is_live(live));
  EXPECT_TRUE(live.payed);
  EXPECT_EQ(live.title, "Weekly sync");
  // The calendar event token is kept on the live session, not on the meeting.
  auto session = store::LiveSessions(*db_).session(ann.caller, meeting);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->calendar_event_token, "evt_42");

  // The stream token opens this server's speech socket for the recording,
  // with the query the front end builds from the settings, and the stream
  // ends in order.
  const std::string stream_token = realtime["connections"][0]["token"];
  // Reads the spoken file as samples to stream, and later to measure its length.
  const auto audio = testing::read_wav(folder_ / "said.wav");
  ASSERT_TRUE(audio) << audio.error();
  {
    // The query matches the front end's settings. The token rides as the subprotocol, checked just
    // below.
    auto client = testing::ListenClient::connect(
        server_.port(), {.query = "model=general&language=en&encoding=linear16&sample_rate=16000&"
                                  "channels=1&interim_results=true&diarize=true&punctuate=true",
                         .token = stream_token});
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->selected_subprotocol(), "token");
    const std::span<const std::int16_t> samples(audio->samples);
    // Sends audio in chunks of 1600 samples, a tenth of a second at the 16000 rate the query
    // declares. The last chunk is cut to whatever remains, so 40000 samples go out as 25 chunks.
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
      ASSERT_TRUE((*client)->send_audio(
          samples.subspan(at, std::min<std::size_t>(1600, samples.size() - at))));
    }
    // CloseStream asks the server to finish its results and close, so the loop below can wait for
    // a normal close.
    ASSERT_TRUE((*client)->send_text(R"({"type":"CloseStream"})"));
    // A KeepAlive every 2 s while waiting, as the front end sends them, so a
    // slow first load of the engine does not look like an idle stream.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool closed = false;
    std::string finished;  // the transcripts of the finished results, in order
    // Reads until the server closes or two minutes pass. A receive that times out after 2 s sends
    // a KeepAlive and tries again.
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      auto received = (*client)->receive(2s);
      if (!received) {
        (void)(*client)->send_text(R"({"type":"KeepAlive"})");
        continue;
      }
      closed = received->closed;
      if (closed) {
        // 1000 is the WebSocket code for a normal closure.
        EXPECT_EQ(received->close_code, 1000u) << received->close_reason;
        continue;
      }
      // Parses without throwing, so a malformed text frame cannot abort the loop with an
      // exception.
      const auto message = Json::parse(received->text, nullptr, false);
      // Only final results are kept. Interim ones repeat words that a later final result carries
      // again.
      if (message.value("type", "") == "Results" && message.value("is_final", false)) {
        finished += message["channel"]["alternatives"][0].value("transcript", "") + " ";
      }
    }
    EXPECT_TRUE(closed);
    // The captions are the words said, not just a stream that ends politely.
    EXPECT_LE(testing::word_error_rate(kSaid, finished), 0.5) << finished;
  }

  // Saving twice as the transcript grows: the second replaces the first.
  ASSERT_EQ(persist(ann, meeting, sentences(2), 5.2).code(), 0);
  // The second save carries all three sentences and 8.04 s. The check below shows it replaced the
  // two-sentence save rather than being appended to it.
  const Reply saved = persist(ann, meeting, sentences(3), 8.04);
  ASSERT_EQ(saved.code(), 0) << saved.body;
  EXPECT_EQ(transcript_text(ann, meeting),
            "Let us go through the release plan for the next sprint. The billing migration has "
            "to finish before the launch date. Then we keep the launch date and review the risks "
            "on Friday. ");
  EXPECT_EQ(stored(meeting).duration_ms, 8040);
  // Partials are kept per speaker apart from the sentences, and the save stored the single "2"
  // entry.
  auto partials = store::LiveSessions(*db_).partials(ann.caller, meeting);
  ASSERT_TRUE(partials) << partials.error();
  EXPECT_EQ(*partials, (std::map<std::string, std::string>{{"2", "and the"}}));

  // The recording goes to the signed address; a second address names the same file.
  const Reply signed_reply = presign(ann, meeting);
  ASSERT_EQ(signed_reply.code(), 0) << signed_reply.body;
  const std::string url = signed_reply.json()["data"]["upload_url"];
  const std::string key = signed_reply.json()["data"]["upload_key"];
  // Asking twice for the same meeting gives the same key, so a retried presign still points at one
  // file.
  EXPECT_EQ(presign(ann, meeting).json()["data"]["upload_key"], key);
  const std::string wav = testing::read_file(folder_ / "said.wav");
  // The PUT must succeed before finish, because finish looks for the uploaded file by this key.
  const Reply put_reply = put(url, wav, "audio/wav");
  ASSERT_EQ(put_reply.status, 200u) << put_reply.body;

  // The session token from start proves this is the recording's own session. duration_seconds 9 is
  // expected to be overridden by the file's length.
  const Reply done = finish(ann, {{"audio_token", meeting},
                                  {"upload_key", key},
                                  {"session_token", started["session_token"]},
                                  {"status", "stopped_by_user"},
                                  {"duration_seconds", 9}});
  ASSERT_EQ(done.code(), 0) << done.body;
  EXPECT_EQ(done.json()["data"]["name"], "Weekly sync");
  // Both flags are true: finish found the upload and queued the follow-up work.
  EXPECT_EQ(done.json()["data"]["summary_enqueued"], true);
  EXPECT_EQ(done.json()["data"]["recording_attached"], true);

  const store::Meeting ended = stored(meeting);
  EXPECT_FALSE(store::is_live(ended));
  // The finish state lives in the meeting's extra JSON as recording_status.
  EXPECT_EQ(Json::parse(ended.extra)["recording_status"], "finished");
  EXPECT_NE(ended.status & store::kUploaded, 0);
  // The length is the file's, measured by decoding it, not what the recorder said.
  const std::int64_t file_ms =
      static_cast<std::int64_t>(audio->samples.size()) * 1000 / audio->rate;
  EXPECT_NEAR(static_cast<double>(ended.duration_ms), static_cast<double>(file_ms), 20.0);
  // Finish clears the saved partials but keeps the sentences.
  auto cleared = store::LiveSessions(*db_).partials(ann.caller, meeting);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->empty());

  // The session is over: its stream token opens nothing any more.
  auto late = stream(stream_token);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), std::string(testing::kHandshakeRefused) + "401");

  // The file is transcribed again and replaces the captions, then analysed.
  ASSERT_TRUE(reaches(meeting, store::kTranscribed | store::kSummarized, 300s))
      << server_.log_text();
  EXPECT_TRUE(stored(meeting).summary.has_value());
  const std::string final_text = transcript_text(ann, meeting);
  // "billing migration" came only from the live captions and "report" only from the spoken file.
  // Together they show the file's transcript replaced the captions.
  EXPECT_EQ(final_text.find("billing migration"), std::string::npos) << final_text;
  EXPECT_NE(final_text.find("report"), std::string::npos) << final_text;
  // Exactly one job of each kind exists for this meeting.
  EXPECT_EQ(jobs_of(kRecordingTranscriptionJob, meeting), 1);
  EXPECT_EQ(jobs_of("analysis", meeting), 1);
}

// Without an upload, finish keeps the saved captions as the final transcript. A second finish
// changes nothing and queues no second analysis.
TEST_F(LiveRoutes, FinishingWithoutAnUploadKeepsTheLiveTranscriptAndARepeatChangesNothing) {
  const Account ann = account("ann@example.com");
  const Json started = start(ann, {{"realtime", true}});
  const std::string meeting = started["audio_token"];
  ASSERT_EQ(persist(ann, meeting, sentences(3), 8.0).code(), 0);

  // A null upload_key is taken as no upload.
  const Json body = {{"audio_token", meeting},
                     {"upload_key", nullptr},
                     {"status", "duration_exceeded"},
                     {"duration_seconds", 12.5}};
  const Reply first = finish(ann, body);
  ASSERT_EQ(first.code(), 0) << first.body;
  // The start body had no title, so the name is empty.
  const Json expected = Json::parse(R"({"name":"","summary_enqueued":true,
      "recording_status":"finished","duration_seconds":12.5,"recording_attached":false})");
  EXPECT_EQ(first.json()["data"], expected);
  const store::Meeting ended = stored(meeting);
  // The live transcript is the final one.
  EXPECT_NE(ended.status & store::kTranscribed, 0);
  EXPECT_EQ(ended.status & store::kUploaded, 0);

  // The repeat sends duration 0, yet the reply below still reports 12.5, so a repeated finish does
  // not overwrite the stored duration.
  const Reply again = finish(ann, {{"audio_token", meeting}, {"duration_seconds", 0}});
  ASSERT_EQ(again.code(), 0) << again.body;
  // Waits for the summary so the single analysis job has run before jobs are counted.
  ASSERT_TRUE(reaches(meeting, store::kSummarized, 120s)) << server_.log_text();
  const Json repeated = again.json()["data"];
  EXPECT_EQ(repeated["summary_enqueued"], true);
  EXPECT_EQ(repeated["recording_status"], "finished");
  EXPECT_EQ(repeated["duration_seconds"], 12.5);
  EXPECT_EQ(jobs_of("analysis", meeting), 1);
  // No upload means no recording transcription job.
  EXPECT_EQ(jobs_of(kRecordingTranscriptionJob, meeting), 0);
  EXPECT_NE(transcript_text(ann, meeting).find("release plan"), std::string::npos);
}

// Only the meeting's owner can save, sign or finish it, even when a colleague shares the
// workspace. Once finished, further saves and upload addresses are refused.
TEST_F(LiveRoutes, OnlyTheOwnerUsesARecordingAndNothingIsSavedAfterItsFinish) {
  const Account ann = account("ann@example.com");
  const Account bob = colleague("bob@example.com", ann);
  const Account carl = account("carl@example.com");
  const Json started = start(ann);
  const std::string meeting = started["audio_token"];
  // A meeting created directly in the store was never started live, so the live routes must refuse
  // it with kNotLive.
  auto imported = store::Meetings(*db_).create(ann.caller, {.title = "Imported"}, server_.now());
  ASSERT_TRUE(imported) << imported.error();

  const Json finish_body = {{"audio_token", meeting}};
  struct Case {
    std::string name;
    std::function<Reply()> call;
    int code;
    std::string msg;
  };
  // Strangers, colleagues and unknown meetings all get the same message, so a refusal does not
  // reveal whether the meeting exists.
  const std::string no_access(api::text::kNoMeetingAccess);
  const std::vector<Case> before = {
      {"colleague saves", [&] { return persist(bob, meeting, sentences(1)); }, kNoMeetingAccess,
       no_access},
      {"stranger saves", [&] { return persist(carl, meeting, sentences(1)); }, kNoMeetingAccess,
       no_access},
      {"colleague signs an upload", [&] { return presign(bob, meeting); }, kNoMeetingAccess,
       no_access},
      {"stranger finishes", [&] { return finish(carl, finish_body); }, kNoMeetingAccess, no_access},
      {"unknown meeting", [&] { return persist(ann, "no-such-meeting", sentences(1)); },
       kNoMeetingAccess, no_access},
      {"imported meeting", [&] { return persist(ann, imported->token, sentences(1)); },
       kInvalidArgument, std::string(text::kNotLive)},
      {"another recording's upload key",
       [&] {
         // A key this recording never issued is refused even though it is well formed.
         return finish(ann, {{"audio_token", meeting}, {"upload_key", "abcdefghijklmnop"}});
       },
       kInvalidArgument, std::string(text::kUnknownUpload)},
      {"another session's token",
       [&] {
         return finish(ann, {{"audio_token", meeting}, {"session_token", "guess"}});
       },
       kInvalidArgument, std::string(text::kWrongSession)},
      {"unknown end status",
       [&] {
         // Only known end statuses are accepted.
         return finish(ann, {{"audio_token", meeting}, {"status", "crashed"}});
       },
       kInvalidArgument, std::string(text::kBadStatus)},
  };
  // SCOPED_TRACE names the failing case in the report.
  for (const Case& c : before) {
    SCOPED_TRACE(c.name);
    const Reply reply = c.call();
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_EQ(reply.json()["msg"], c.msg);
  }
  // None of the refused calls ended the recording or saved a sentence.
  EXPECT_TRUE(store::is_live(stored(meeting)));
  EXPECT_EQ(transcript_text(ann, meeting), "");

  ASSERT_EQ(persist(ann, meeting, sentences(2)).code(), 0);
  ASSERT_EQ(finish(ann, finish_body).code(), 0);
  const std::string finished(text::kFinished);
  // After the finish, the owner's calls are refused with kFinished. A stranger still gets no
  // access, so the access check runs before the finished check.
  const std::vector<Case> after = {
      {"save after the finish", [&] { return persist(ann, meeting, sentences(3)); },
       kInvalidArgument, finished},
      {"upload address after the finish", [&] { return presign(ann, meeting); }, kInvalidArgument,
       finished},
      {"stranger finishes again", [&] { return finish(carl, finish_body); }, kNoMeetingAccess,
       no_access},
  };
  for (const Case& c : after) {
    SCOPED_TRACE(c.name);
    const Reply reply = c.call();
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_EQ(reply.json()["msg"], c.msg);
  }
  // Sentence 3, with "Friday", was only in the refused save after the finish, so its absence shows
  // nothing was written.
  EXPECT_EQ(transcript_text(ann, meeting).find("Friday"), std::string::npos);
}

// A save with any bad sentence or field is refused as a whole. The stored transcript and duration
// stay as the last good save left them.
TEST_F(LiveRoutes, BadTranscriptsAreRefusedWholeAndChangeNothing) {
  const Account ann = account("ann@example.com");
  const std::string meeting = start(ann)["audio_token"];
  // The baseline is two sentences and 5.0 s, stored as 5000 ms, for the final checks to compare
  // against.
  ASSERT_EQ(persist(ann, meeting, sentences(2), 5.0).code(), 0);
  // Content errors answer HTTP 200 with kInvalidArgument, while shape errors answer HTTP 400 with
  // code 400. The sentence message ends with the 1-based index of the bad sentence.
  const struct {
    std::string name;
    Json body;
    unsigned status;
    int code;
    std::string msg;
  } cases[] = {
      {"end before start",
       {{"audio_token", meeting},
        {"sentences", {sentence(0, 10, "1", "fine"), sentence(50, 40, "1", "backwards")}}},
       200,
       kInvalidArgument,
       std::string(text::kBadSentence) + "2"},
      {"blank text",
       {{"audio_token", meeting}, {"sentences", {sentence(0, 10, "1", "   ")}}},
       200,
       kInvalidArgument,
       std::string(text::kBadSentence) + "1"},
      {"speaker id as a number",
       {{"audio_token", meeting},
        {"sentences", {{{"start_time", 0}, {"end_time", 1}, {"speaker_id", 1}, {"text", "x"}}}}},
       200,
       kInvalidArgument,
       std::string(text::kBadSentence) + "1"},
      {"negative duration",
       {{"audio_token", meeting}, {"sentences", Json::array()}, {"duration", -1}},
       200,
       kInvalidArgument,
       std::string(text::kBadDuration)},
      {"partials as a list",
       {{"audio_token", meeting}, {"sentences", Json::array()}, {"partials", {"a"}}},
       400,
       400,
       R"("partials" must be an object)"},
      {"sentences missing", {{"audio_token", meeting}}, 400, 400, R"("sentences" must be a list)"},
  };
  // Every case posts directly so each body goes out exactly as written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = post("/api/live/persist", c.body, ann);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.code(), c.code) << reply.body;
    EXPECT_EQ(reply.json()["msg"], c.msg);
  }
  // Even "end before start", whose first sentence was fine, left the two-sentence transcript
  // untouched.
  EXPECT_EQ(transcript_text(ann, meeting),
            "Let us go through the release plan for the next sprint. The billing migration has "
            "to finish before the launch date. ");
  EXPECT_EQ(stored(meeting).duration_ms, 5000);
}

// A workspace gets 20 live starts a month on the free plan. Start 21 is refused without creating a
// meeting.
TEST_F(LiveRoutes, StartsBeyondThePlansMonthlySessionsAreRefused) {
  const Account ann = account("ann@example.com");
  const Json first = start(ann);
  // The first start uses one of 20, leaving 19.
  EXPECT_EQ(first["limits"]["remaining_sessions"], 19);
  {
    auto db = db_->lease();
    // Sets the month's count to 19 directly. The next start uses the 20th and reports 0 remaining.
    ASSERT_TRUE(
        store::run(db->query("UPDATE workspace_usage SET realtime_sessions = 19 "
                             "WHERE workspace_id = ?",
                             ann.caller.workspace_id)));
  }
  EXPECT_EQ(start(ann)["limits"]["remaining_sessions"], 0);
  // The meeting count before the refused start shows no meeting was created by it.
  const auto meetings_before = store::Meetings(*db_).mine(ann.caller, {});
  const Reply refused = post("/api/live/session/start", {{"realtime", true}}, ann);
  EXPECT_EQ(refused.code(), kLiveSessionLimit) << refused.body;
  EXPECT_EQ(refused.json()["msg"], text::kLimitReached);
  EXPECT_EQ(store::Meetings(*db_).mine(ann.caller, {})->meetings.size(),
            meetings_before->meetings.size());

  // Another workspace counts its own sessions.
  const Account carl = account("carl@example.com");
  // Carl's workspace is counted apart from Ann's, so it still has 19 left after its first start.
  EXPECT_EQ(start(carl)["limits"]["remaining_sessions"], 19);

  // A plan without a monthly limit answers no limit.
  {
    // Clearing both free plan limits makes every limit in the reply null.
    auto db = db_->lease();
    ASSERT_TRUE(
        store::run(db->query("UPDATE plans SET realtime_monthly_session_limit = NULL, "
                             "realtime_session_max_seconds = NULL WHERE name = 'free'")));
  }
  const Json unlimited = start(ann);
  EXPECT_EQ(unlimited["limits"], Json::parse(R"({"max_duration_seconds":null,
      "remaining_sessions":null,"monthly_session_limit":null})"));
}

// A signed upload address covers its key, size limit, type and lifetime. Changing any of them, or
// sending too much, is refused.
TEST_F(LiveRoutes, UploadAddressesAreBoundToTheirKeyLimitAndTime) {
  const Account ann = account("ann@example.com");
  const std::string meeting = start(ann)["audio_token"];
  // An empty mime type is signed as an empty type, which the "type bound" case relies on.
  const Reply signed_reply = presign(ann, meeting, "");
  ASSERT_EQ(signed_reply.code(), 0) << signed_reply.body;
  const std::string url = signed_reply.json()["data"]["upload_url"];
  const std::int64_t limit = signed_reply.json()["data"]["max_size"];
  // Replaces the first match in the signed URL, so each case changes one signed part and leaves
  // the rest as issued.
  auto replaced = [&url](std::string_view from, std::string_view to) {
    std::string changed = url;
    const auto at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
    return changed;
  };
  // 1000 bytes fit the size limit, so only the tampering can cause a refusal.
  const std::string body(1000, 'x');
  const struct {
    std::string name;
    std::string url;
    unsigned status;
  } cases[] = {
      {"limit raised", replaced("max_size=", "max_size=9"), 403},
      {"limit made an exact size", replaced("max_size=", "size="), 403},
      {"type bound", replaced("type=", "type=audio%2Fwav"), 403},
      {"another key", replaced("/storage/media/", "/storage/media/A"), 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(put(c.url, body, "audio/wav").status, c.status);
  }
  // Refused from its declared length, before a byte of the body is taken.
  const std::string too_large =
      server_.client().raw("PUT " + target_of(url) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: audio/wav\r\n"
                           "Content-Length: " +
                           std::to_string(limit + 1) + "\r\n\r\n");
  EXPECT_TRUE(too_large.starts_with("HTTP/1.1 413")) << too_large;
  // Any type is taken: the content is what is read.
  EXPECT_EQ(put(url, body, "application/octet-stream").status, 200u);

  // A file the decoder cannot read is not attached; the finish still ends the recording.
  const Reply done = finish(ann, {{"audio_token", meeting}});
  ASSERT_EQ(done.code(), 0) << done.body;
  EXPECT_EQ(done.json()["data"]["recording_attached"], false);
  EXPECT_NE(server_.log_text().find("live.recording_unreadable"), std::string::npos);

  // A fresh address on another recording, made at the current server time.
  const std::string other = start(ann)["audio_token"];
  const std::string later = presign(ann, other).json()["data"]["upload_url"];
  // Moves the server clock 3601 s, one past the default 3600 s upload lifetime.
  server_.advance(3601);
  EXPECT_EQ(put(later, body, "audio/wav").status, 403u);
}

// Each start gets its own stream token. Finishing one session closes only its token, and tokens
// also expire with time.
TEST_F(LiveRoutes, StreamTokensOpenTheSocketOnlyForTheirLiveSessionAndLifetime) {
  const Account ann = account("ann@example.com");
  const Json first = start(ann);
  const Json second = start(ann);
  const std::string first_token = first["realtime"]["connections"][0]["token"];
  const std::string second_token = second["realtime"]["connections"][0]["token"];
  // Two starts by the same owner get different tokens.
  ASSERT_NE(first_token, second_token);
  ASSERT_EQ(finish(ann, {{"audio_token", first["audio_token"]}}).code(), 0);
  const auto refused = std::string(testing::kHandshakeRefused) + "401";
  auto ended = stream(first_token);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), refused);
  // The first finish left the second session's token valid.
  EXPECT_TRUE(stream(second_token)) << "the other session streams on";
  // 601 s is expected to pass the stream token's lifetime, so the still-live session's token is
  // refused too.
  server_.advance(601);
  auto expired = stream(second_token);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), refused);
  // Without realtime no stream token is made.
  const Json quiet = start(ann, {{"realtime", false}});
  EXPECT_FALSE(quiet.contains("realtime"));
}

}  // namespace
}  // namespace skivra::server::api::live
