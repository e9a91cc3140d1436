/*
 * Runs the notepad routes on a test server against a real database, with three accounts: Ann, Bob
 * in Ann's workspace and Carl in a workspace of his own. Meetings are created straight in the
 * store, then the tests call the HTTP routes to load and save notes and to enhance them. Each
 * fixture variant changes only the server config: no model URL, a chat server that answers with
 * fixed notes or an error, or an enhancer gated from the test. Events are read back by splitting
 * the body on newlines, or from a raw socket when their timing matters.
 */
#include "api/notepad/notepad_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>

#include "api/codes.hpp"
#include "api/notepad/document.hpp"
#include "llm/prompts.hpp"
#include "notepad/enhancer.hpp"
#include "notepad/model_enhancer.hpp"
#include "notepad/notepad_area.hpp"
#include "store/database.hpp"
#include "store/meetings.hpp"
#include "testing/accounts.hpp"
#include "testing/chat_service.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::notepad {
namespace {

using testing::Account;
using testing::headers_of;
using testing::Json;
using testing::Reply;
using testing::TestServer;

// The smallest editor document that holds text: a doc with one paragraph holding one text node.
// The tests use it both for what they save and for what they expect to load back.
Json doc_with(const std::string& words) {
  return {
      {"type", "doc"},
      {"content", {{{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", words}}}}}}}};
}

// The events of an enhancement reply, one a line.
std::vector<Json> events_of(const Reply& reply) {
  // Splits the body on '\n' and skips empty lines. For "a\n\nb" it parses "a", skips the empty
  // piece between the two newlines, then parses "b", which has no newline after it.
  std::vector<Json> events;
  std::size_t at = 0;
  while (at < reply.body.size()) {
    auto end = reply.body.find('\n', at);
    if (end == std::string::npos) end = reply.body.size();
    if (end > at) events.push_back(Json::parse(reply.body.substr(at, end - at)));
    at = end + 1;
  }
  return events;
}

// Concatenates, in order, the deltas of every event of the given type; content_delta yields the
// streamed notes.
std::string joined(const std::vector<Json>& events, const std::string& type) {
  std::string out;
  for (const Json& e : events) {
    if (e["type"] == type) out += e["delta"].get<std::string>();
  }
  return out;
}

// Builds a config whose only area is the notepad, added through add_notepad with the model URL
// overridden; without a URL the tests expect the built-in local enhancement.
TestServer::Config with_notepad(std::optional<std::string> model_url = std::nullopt) {
  TestServer::Config config;
  // Room above the notes' own cap, so that the cap is what refuses them.
  config.max_body = 2 * 1024 * 1024;
  // Copies the server's options and replaces llm_url, so each fixture picks its model without
  // touching the rest.
  config.areas.emplace_back(
      [model_url](const Options& options, http::Router& router, Services& services) {
        Options chosen = options;
        chosen.llm_url = model_url;
        return server::notepad::add_notepad(chosen, router, services);
      });
  return config;
}

class NotepadRoutes : public ::testing::Test {
 protected:
  // Delegating constructors: fixtures derived from this one pass either a model URL or a whole
  // server config.
  explicit NotepadRoutes(std::optional<std::string> model_url = std::nullopt)
      : NotepadRoutes(with_notepad(std::move(model_url))) {}
  explicit NotepadRoutes(TestServer::Config config) : server_(std::move(config)) {}

  // Opens the server's own database file, so accounts and meetings made here are the ones the
  // routes see; Bob joins Ann's workspace, Carl does not.
  void SetUp() override {
    auto opened = store::Database::open(server_.data_dir() / "skivra.db", 2);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    ann_ = testing::signed_in_account(server_, *db_, "ann@example.com");
    bob_ = testing::workspace_member(server_, *db_, "bob@example.com", ann_);
    carl_ = testing::signed_in_account(server_, *db_, "carl@example.com");
  }

  // Creates a transcribed meeting owned by `owner` and writes a transcript only when sentences are
  // given. A failed create is recorded by EXPECT_TRUE, and an empty Meeting is returned so the
  // test can carry on.
  store::Meeting meeting(const Account& owner, std::vector<store::Sentence> sentences = {}) {
    store::Meetings meetings(*db_);
    auto made = meetings.create(owner.caller, {.title = "Launch", .status = store::kTranscribed},
                                server_.now());
    EXPECT_TRUE(made) << made.error();
    if (!sentences.empty()) {
      EXPECT_TRUE(meetings.replace_transcript(owner.caller, made->token, sentences, server_.now()));
    }
    return made.value_or(store::Meeting{});
  }

  // Takes a raw token so a test can ask for a meeting that does not exist.
  Reply load(const std::string& token, const Account& who) const {
    return server_.client().get("/api/notepad/single?audio_token=" + token, headers_of(who));
  }
  Reply load(const store::Meeting& m, const Account& who) const { return load(m.token, who); }
  Reply save(const store::Meeting& m, const Json& content, const Account& who) const {
    return server_.client().put("/api/notepad/content",
                                {{"audio_token", m.token}, {"content", content}}, headers_of(who));
  }
  Reply enhance(const store::Meeting& m, const std::string& notes, const Account& who) const {
    return server_.client().post("/api/notepad/enhance/stream",
                                 {{"audio_token", m.token}, {"content", notes}}, headers_of(who));
  }
  // The saved document of the caller, or null when that caller has saved nothing for this meeting.
  Json stored(const store::Meeting& m, const Account& who) const {
    const Reply reply = load(m, who);
    EXPECT_EQ(reply.code(), 0) << reply.body;
    return reply.json()["data"]["notepad"]["content"];
  }

  TestServer server_;
  std::unique_ptr<store::Database> db_;
  Account ann_, bob_, carl_;
};

TEST_F(NotepadRoutes, NotesAreKeptPerMeetingAndUser) {
  const store::Meeting first = meeting(ann_);
  const store::Meeting second = meeting(ann_);
  EXPECT_EQ(stored(first, ann_), nullptr);  // nothing written yet

  ASSERT_EQ(save(first, doc_with("first notes"), ann_).code(), 0);
  ASSERT_EQ(save(second, doc_with("second notes"), ann_).code(), 0);
  ASSERT_EQ(save(first, doc_with("first notes, edited"), ann_).code(), 0);
  EXPECT_EQ(stored(first, ann_), doc_with("first notes, edited"));
  EXPECT_EQ(stored(second, ann_), doc_with("second notes"));

  // A colleague who may read the meeting sees none of Ann's notes and may
  // not write on a meeting that is not theirs to change.
  ASSERT_TRUE(store::Meetings(*db_).update(ann_.caller, first.token, {.permission = "workspace"},
                                           server_.now()));
  // Once the meeting is shared with the workspace Bob can load it, but he gets null: notes are
  // kept per user, not per meeting.
  EXPECT_EQ(stored(first, bob_), nullptr);
  EXPECT_EQ(save(first, doc_with("bob was here"), bob_).code(), kNoMeetingAccess);
  // Another workspace learns nothing, as with the meeting's own calls.
  EXPECT_EQ(load(first, carl_).code(), kNoMeetingAccess);
  EXPECT_EQ(save(first, doc_with("carl was here"), carl_).code(), kNoMeetingAccess);
  // An unknown token gets the same code as a meeting of another workspace, so a reply never shows
  // whether a meeting exists.
  EXPECT_EQ(load("no-such-meeting", ann_).code(), kNoMeetingAccess);
  EXPECT_EQ(stored(first, ann_), doc_with("first notes, edited"));

  // No auth headers, so the signed-in check answers 401 before the notepad handler runs.
  const Reply anonymous = server_.client().get("/api/notepad/single?audio_token=" + first.token);
  EXPECT_EQ(anonymous.status, 401u);
}

TEST_F(NotepadRoutes, MalformedOrOversizedNotesAreRefusedAndTheOldOnesKept) {
  const store::Meeting m = meeting(ann_);
  ASSERT_EQ(save(m, doc_with("keep me"), ann_).code(), 0);
  // Each row is content to save and the code expected: a bare string, a node that is not a doc, a
  // paragraph with loose text instead of children, and text alone as long as the document cap.
  const struct {
    Json content;
    int code;
  } bad[] = {
      {"text", 400},  // not an object: the body reader's refusal
      {Json{{"type", "paragraph"}}, kInvalidArgument},
      {Json{{"type", "doc"}, {"content", {{{"type", "paragraph"}, {"text", "loose"}}}}},
       kInvalidArgument},
      {doc_with(std::string(kMaxDocumentBytes, 'x')), kInvalidArgument},
  };
  for (const auto& row : bad) {
    const Reply reply = save(m, row.content, ann_);
    EXPECT_EQ(reply.code(), row.code) << reply.body.substr(0, 200);
  }
  // After every refusal the earlier notes are still the stored ones.
  EXPECT_EQ(stored(m, ann_), doc_with("keep me"));
}

TEST_F(NotepadRoutes, LocalEnhancementStreamsReasoningThenNotesThenDone) {
  // Sentences are start ms, end ms, speaker, text; a start of 10000 ms shows in the notes as
  // (00:10).
  const store::Meeting m =
      meeting(ann_, {{0, 4000, "1", "Today we review the launch plan for the mobile app."},
                     {5000, 9000, "2", "We decided to launch the mobile app in May."},
                     {10000, 14000, "1", "I will send the pricing sheet by Friday."},
                     {15000, 19000, "2", "The launch plan needs the pricing sheet first."}});
  const Reply reply = enhance(m, "Launch:\n- May?\nTODO: book room", ann_);
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type").value_or(""), kEventStreamType);
  const std::vector<Json> events = events_of(reply);
  ASSERT_GE(events.size(), 3u) << reply.body;
  EXPECT_EQ(events.front()["type"], "reasoning_delta");
  EXPECT_EQ(events.back(), Json({{"type", "done"}}));
  // Every event but the last must be neither done nor error, so done comes once and only at the
  // end.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_NE(events[i]["type"], "done");
    EXPECT_NE(events[i]["type"], "error");
  }
  const std::string notes = joined(events, "content_delta");
  EXPECT_NE(notes.find("### Launch"), std::string::npos) << notes;
  EXPECT_NE(notes.find("- [ ] book room"), std::string::npos) << notes;
  EXPECT_NE(notes.find("发言人 1: I will send the pricing sheet by Friday. (00:10)"),
            std::string::npos)
      << notes;
  EXPECT_NE(
      notes.find("## Decisions\n\n- 发言人 2: We decided to launch the mobile app in May. (00:05)"),
      std::string::npos)
      << notes;
  EXPECT_NE(notes.find("## Key points"), std::string::npos) << notes;
}

TEST_F(NotepadRoutes, EnhancementFailuresEndWithAnErrorAndNoDone) {
  const store::Meeting empty = meeting(ann_);
  // A meeting with no transcript and notes of only spaces leaves nothing to work from, so the
  // stream ends with kNothingToEnhance.
  const std::vector<Json> events = events_of(enhance(empty, "   ", ann_));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Json({{"type", "error"},
                                 {"message", std::string(server::notepad::kNothingToEnhance)}}));
  for (const Json& e : events) EXPECT_NE(e["type"], "done");

  // Someone else's meeting: refused in the reply envelope, nothing enhanced.
  const Reply foreign = enhance(empty, "notes", carl_);
  EXPECT_EQ(foreign.code(), kNoMeetingAccess);
  // One byte over kMaxNotesBytes; the server's body cap is set higher, so this refusal comes from
  // the notes cap.
  const Reply too_long = enhance(empty, std::string(kMaxNotesBytes + 1, 'x'), ann_);
  EXPECT_EQ(too_long.code(), kInvalidArgument);
}

// A stand-in model that writes notes, or fails when told to; made before
// the server that is pointed at it.
struct StandInModel {
  // Atomic because the test thread changes it while the chat handler reads it for each request.
  std::atomic<bool> failing{false};
  testing::ChatStandIn chat_{[this](const testing::ChatRequest&, std::size_t) {
    return failing ? testing::error_answer(400, "model 'x' not found")
                   : testing::text_stream("## Launch\n\n- May (00:05)\n");
  }};
};

// With a model configured, the model writes the result from the notes and
// the transcript.
class NotepadModelRoutes : protected StandInModel, public NotepadRoutes {
 protected:
  // StandInModel is listed before NotepadRoutes among the bases, so chat_ is built first and
  // chat_.url() is ready when the server is configured.
  NotepadModelRoutes() : NotepadRoutes(chat_.url()) {}
};

TEST_F(NotepadModelRoutes, TheModelRewritesTheNotesWithTheTranscript) {
  failing = false;
  const store::Meeting m = meeting(ann_, {{5000, 9000, "2", "We launch in May."}});
  const std::vector<Json> events = events_of(enhance(m, "launch when?", ann_));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Json({{"type", "done"}}));
  EXPECT_EQ(joined(events, "content_delta"), "## Launch\n\n- May (00:05)\n");
  // One enhancement sends exactly one chat request, and its first message is the prompt checked
  // next.
  const auto asked = chat_.received();
  ASSERT_EQ(asked.size(), 1u);
  const std::string prompt = asked[0].body["messages"][0]["content"];
  EXPECT_NE(prompt.find("launch when?"), std::string::npos) << prompt;
  // Each transcript line reaches the prompt as "[start ms] speaker label: text".
  EXPECT_NE(prompt.find("[5000] 发言人 2: We launch in May."), std::string::npos) << prompt;

  // The chat server now answers 400; the stream must end with an error whose message starts with
  // kModelFailed, and never with done.
  failing = true;
  const std::vector<Json> failed = events_of(enhance(m, "launch when?", ann_));
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back()["type"], "error");
  EXPECT_TRUE(
      failed.back()["message"].get<std::string>().starts_with(server::notepad::kModelFailed))
      << failed.back();
  for (const Json& e : failed) EXPECT_NE(e["type"], "done");
}

// An enhancer that hands over one piece of notes, then waits to be let go
// before it writes the rest.
class GatedEnhancer : public server::notepad::Enhancer {
 public:
  // Hands over the first piece, then waits up to 10 s to be released; on timeout it returns an
  // error, so a stuck test ends its stream instead of hanging.
  base::Result<void> enhance(const server::notepad::EnhanceInput&,
                             const server::notepad::EnhanceOutput& out) const override {
    out.content("first piece");
    std::unique_lock lock(mutex_);
    // The predicate covers a release() that came before the wait and any spurious wake-up.
    if (!released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; })) {
      return std::unexpected("never let go");
    }
    out.content(", second piece");
    return {};
  }
  // Sets the flag under the mutex, so the waiting enhance() cannot miss it between its check and
  // its wait.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  // Mutable because enhance() is const yet must lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable released_cv_;
  bool released_ = false;
};

// Same base-order rule as StandInModel: gate_ exists before NotepadRoutes builds the server config
// from it.
struct Gate {
  std::shared_ptr<GatedEnhancer> gate_ = std::make_shared<GatedEnhancer>();
};

class NotepadStreamRoutes : protected Gate, public NotepadRoutes {
 protected:
  NotepadStreamRoutes() : NotepadRoutes(gated(gate_)) {}

  // Adds the notepad routes directly with the gated enhancer, without add_notepad or any model
  // options.
  static TestServer::Config gated(std::shared_ptr<GatedEnhancer> gate) {
    TestServer::Config config;
    config.areas.emplace_back([gate](const Options&, http::Router& router,
                                     Services& services) -> std::expected<void, std::string> {
      add_routes(router, services, gate);
      return {};
    });
    return config;
  }
};

TEST_F(NotepadStreamRoutes, EventsReachTheClientWhileTheRunGoesOn) {
  const store::Meeting m = meeting(ann_);
  namespace asio = boost::asio;
  // A raw socket lets the test see bytes as they arrive; the test client only hands back complete
  // replies.
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), server_.port()});
  asio::write(socket, asio::buffer(testing::raw_post(
                          ann_, "/api/notepad/enhance/stream",
                          Json{{"audio_token", m.token}, {"content", "notes"}}.dump())));

  // The first piece arrives while the enhancer still waits: nothing is held
  // back until the run ends.
  std::string seen;
  char buffer[4096];
  // Blocks until the first piece shows up; the throwing read_some ends the test with an exception
  // if the server closes first.
  while (seen.find("first piece") == std::string::npos) {
    const std::size_t n = socket.read_some(asio::buffer(buffer));
    seen.append(buffer, n);
  }
  // Neither the second piece nor done has arrived yet, which proves the first event was sent while
  // the run was still going.
  EXPECT_EQ(seen.find("second piece"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\"done\""), std::string::npos) << seen;

  gate_->release();
  boost::system::error_code ec;
  // Reads until an error; eof means the server closed the connection after the last event.
  while (!ec) {
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    seen.append(buffer, n);
  }
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_NE(seen.find(", second piece"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"({"type":"done"})"), std::string::npos) << seen;
}

}  // namespace
}  // namespace skivra::server::api::notepad
