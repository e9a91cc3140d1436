// File import through the routes of an in-process server: signed upload
// addresses, the streamed storage PUT and its bounds, confirm, the order
// against the workspace's allowance, the transcription job and the status
// of the ordered files. Fixtures are spoken by flite and converted by
// ffmpeg at test time (separate processes).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "import/import_area.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/meetings.hpp"
#include "testing/server_process.hpp"
#include "testing/spoken.hpp"
#include "testing/test_server.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::import {
namespace {

namespace fs = std::filesystem;
using testing::bearer;
using testing::Headers;
using testing::Json;
using testing::Reply;
using testing::target_of;
using testing::TestServer;

// The sentence spoken into every fixture. Transcripts are scored against its nine words.
constexpr const char* kSaid = "the quick brown fox jumps over the lazy dog";

// A server with add_import added as an area. A min_free_bytes of 0 asks for no free-space reserve,
// so uploads are refused only for other reasons.
TestServer::Config with_import(std::int64_t min_free_bytes = 0) {
  TestServer::Config config;
  config.areas.emplace_back(add_import);
  config.media_min_free_bytes = min_free_bytes;
  return config;
}

// Files in the media folder, partial uploads included.
std::vector<std::string> stored_files(const TestServer& server) {
  // The tests check that this list is empty to prove that refused, cut-off or abandoned uploads
  // left nothing in the media folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(server.data_dir() / "media")) {
    if (entry.path().filename() != ".") names.push_back(entry.path().filename().string());
  }
  return names;
}

// One signed-in user importing files.
class Importer {
 public:
  // Signs in once and keeps the bearer headers, which every call except put sends.
  Importer(const TestServer& server, std::string_view email)
      : server_(server), headers_(bearer(server.sign_in(email))) {}

  // The name and type are percent-encoded so that line breaks or CR LF in the test cases reach the
  // server as data inside the query.
  Reply pre_sign(std::string_view name, std::string_view type, std::size_t size) const {
    return server_.client().get(
        "/api/audio/upload/pre-sign?filename=" + http::percent_encode(name) +
            "&content_type=" + http::percent_encode(type) + "&size=" + std::to_string(size),
        headers_);
  }
  // Sends no bearer header, so the signed address alone has to authorise the storage PUT. Only the
  // Content-Type the caller names is sent, which lets a test send a type other than the signed
  // one.
  Reply put(const std::string& url, std::string_view bytes, std::string_view type) const {
    return server_.client().request("PUT", target_of(url), bytes,
                                    {{"Content-Type", std::string(type)}});
  }
  Reply confirm(const std::string& token) const {
    return server_.client().post("/api/audio/upload/confirm", {{"token", token}}, headers_);
  }
  // By default English and one speaker. The transcription job treats a count of 1 as nothing to
  // compute.
  Reply order(const std::vector<std::string>& tokens, std::string_view language = "en",
              int speakers = 1) const {
    return server_.client().post(
        "/api/trade/create",
        {{"tokens", tokens}, {"language", language}, {"speaker_recognition", speakers}}, headers_);
  }
  Reply status(const std::vector<std::string>& tokens) const {
    // Joins the tokens with commas and no encoding: {"a", "b"} gives "a,b". Meeting tokens and
    // upload tokens both go in the same list.
    std::string list;
    for (const auto& token : tokens) list += (list.empty() ? "" : ",") + token;
    return server_.client().get("/api/audio/batch-status?tokens=" + list, headers_);
  }

  // Pre-signs, uploads and confirms; the upload token.
  std::string upload(const fs::path& file, std::string_view type) const {
    const std::string bytes = testing::read_file(file);
    // The declared size is the exact byte count. The signed address binds it, and the PUT must
    // send exactly that many bytes.
    const Reply signed_reply = pre_sign(file.filename().string(), type, bytes.size());
    EXPECT_EQ(signed_reply.code(), 0) << signed_reply.body;
    const Json data = signed_reply.json()["data"];
    const Reply stored = put(data["upload_url"].get<std::string>(), bytes, type);
    EXPECT_EQ(stored.status, 200u) << stored.body;
    // The token is returned even when a step failed; the EXPECTs have already recorded the
    // failure, and the caller's later steps report their own errors.
    return data["token"].get<std::string>();
  }

  // Polls the status of `meeting` until it is done or failed (at most
  // `limit`), moving the server's clock `step_seconds` each time so that
  // retries come due.
  Json settled(const std::string& meeting, std::chrono::seconds limit,
               std::int64_t step_seconds = 0, TestServer* clock = nullptr) const {
    // Returns the last entry seen, even if it never settled, or an empty Json if exactly one entry
    // never came back. Callers then assert on its state.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json file;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json files = status({meeting}).json()["data"]["files"];
      // Only one token is asked for, so any other count is treated as not yet known and polled
      // again.
      if (files.size() == 1) {
        file = files[0];
        if (file["state"] == "done" || file["state"] == "failed") return file;
      }
      // With no clock the server's time is left alone and only wall time passes. With a clock,
      // each poll moves it step_seconds so that failed attempts come due for retry.
      if (clock != nullptr) clock->advance(step_seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return file;
  }

 private:
  const TestServer& server_;
  Headers headers_;
};

// Suite-wide fixtures: one temporary folder and one spoken WAV, made once for all tests. SetUp
// fails each test with the speaking error, so a missing speech tool is reported instead of showing
// up as missing files.
class ImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        fs::temp_directory_path() / ("skivra-import-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    if (auto spoken = testing::speak({kSaid}, folder_ / "said.wav"); !spoken) {
      setup_error_ = spoken.error();
    }
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // Makes the file from said.wav only if no file of that name exists yet. Later calls with the
  // same name reuse it whatever their options are, and some tests read folder_ / "in-said.mp3"
  // directly, relying on an earlier call having made it.
  static fs::path converted(const std::string& name, const std::vector<std::string>& options) {
    const fs::path out = folder_ / name;
    if (!fs::exists(out)) {
      auto made = testing::convert(folder_ / "said.wav", out, options);
      EXPECT_TRUE(made) << made.error();
    }
    return out;
  }

  // The sentences stored for `meeting`, read through the store as its owner.
  static std::string transcript_text(const TestServer& server, std::string_view email,
                                     const std::string& meeting) {
    // Opens the server's database file directly while the server runs. It reads as the owner,
    // using the user's id and default workspace, and puts a space after each sentence before
    // scoring.
    auto database = store::Database::open(server.data_dir() / "skivra.db", 1);
    EXPECT_TRUE(database);
    if (!database) return {};
    auto user = store::Accounts(**database).user_by_email(email);
    EXPECT_TRUE(user && *user);
    if (!user || !*user) return {};
    auto sentences = store::Meetings(**database)
                         .transcript({(*user)->id, (*user)->default_workspace_id}, meeting);
    EXPECT_TRUE(sentences) << sentences.error();
    std::string text;
    if (sentences) {
      for (const auto& sentence : *sentences) text += sentence.text + " ";
    }
    return text;
  }

  static inline fs::path folder_;
  static inline std::string setup_error_;
};

// Each tampered address must be refused with 403. A mismatch between the sent and signed type
// gives 415, a longer body 413 and a shorter body 400.
TEST_F(ImportTest, UploadAddressesThatWereChangedOrHaveExpiredAreRefused) {
  TestServer server(with_import());
  const Importer user(server, "signer@example.com");
  const std::string bytes(1000, 'x');
  const Reply signed_reply = user.pre_sign("talk.mp3", "audio/mpeg", bytes.size());
  ASSERT_EQ(signed_reply.code(), 0) << signed_reply.body;
  const std::string url = signed_reply.json()["data"]["upload_url"];

  auto replaced = [&url](std::string_view from, std::string_view to) {
    std::string changed = url;
    const auto at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
    return changed;
  };
  // Takes everything after "signature=" (10 characters), so this relies on the signature being the
  // last parameter of the address.
  const std::string signature = url.substr(url.find("signature=") + 10);
  std::string flipped = signature;
  // Changes the first character so it surely differs: an 'A' becomes 'B', anything else becomes
  // 'A'.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  const struct {
    std::string name;
    std::string url;
    std::string body;
    std::string type;
    unsigned status;
  } cases[] = {
      {"signature changed", replaced(signature, flipped), bytes, "audio/mpeg", 403},
      {"signature missing", replaced("&signature=" + signature, ""), bytes, "audio/mpeg", 403},
      {"size raised", replaced("size=1000", "size=100000"), std::string(100000, 'x'), "audio/mpeg",
       403},
      {"type changed", replaced("type=audio%2Fmpeg", "type=text%2Fhtml"), bytes, "text/html", 403},
      {"type left out", replaced("type=audio%2Fmpeg", "type="), bytes, "text/html", 403},
      {"size made a limit", replaced("&size=", "&max_size="), bytes, "audio/mpeg", 403},
      {"limit added", url + "&max_size=1000", bytes, "audio/mpeg", 403},
      {"expiry moved", replaced("expires=", "expires=9"), bytes, "audio/mpeg", 403},
      {"another key", replaced("/storage/media/", "/storage/media/A"), bytes, "audio/mpeg", 403},
      {"other content type sent", url, bytes, "text/html", 415},
      {"longer body declared", url, bytes + "y", "audio/mpeg", 413},
      {"shorter body declared", url, bytes.substr(1), "audio/mpeg", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user.put(c.url, c.body, c.type).status, c.status);
  }
  // None of the refused PUTs may leave a partial file behind.
  EXPECT_TRUE(stored_files(server).empty());

  EXPECT_EQ(user.put(url, bytes, "audio/mpeg").status, 200u);
  EXPECT_EQ(stored_files(server).size(), 1u);
  // 3601 seconds moves the server's clock past the address's expiry. The same address that just
  // stored the file is then refused, and the reply names the expiry.
  server.advance(3601);
  const Reply late = user.put(url, bytes, "audio/mpeg");
  EXPECT_EQ(late.status, 403u);
  EXPECT_NE(late.body.find("expired"), std::string::npos) << late.body;
}

// Each case must be refused with code 1000: an empty name, a line break in the name, CR LF in the
// type, a size of zero, and 3 GiB (3 * 1024^3 = 3221225472 bytes).
TEST_F(ImportTest, PreSignRefusesWhatCannotBeStored) {
  TestServer server(with_import());
  const Importer user(server, "limits@example.com");
  const struct {
    std::string name;
    std::string type;
    std::size_t size;
  } cases[] = {
      {"", "audio/mpeg", 10},
      {"line\nbreak.mp3", "audio/mpeg", 10},
      {"talk.mp3", "audio/mpeg\r\nX-Injected: 1", 10},
      {"talk.mp3", "audio/mpeg", 0},
      {"talk.mp3", "audio/mpeg", std::size_t{3} * 1024 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.type + " " + std::to_string(c.size));
    EXPECT_EQ(user.pre_sign(c.name, c.type, c.size).code(), 1000);
  }
  // A pre-sign without a bearer header is refused with 401 before any of its parameters count.
  EXPECT_EQ(server.client().get("/api/audio/upload/pre-sign?filename=a.mp3&size=1").status, 401u);
  // No type: the upload is sent as application/octet-stream.
  const Reply untyped = user.pre_sign("noise.wav", "", 4);
  ASSERT_EQ(untyped.code(), 0);
  EXPECT_EQ(
      user.put(untyped.json()["data"]["upload_url"], "abcd", "application/octet-stream").status,
      200u);
}

// Checks the declared size both while a body streams and when a client leaves early.
TEST_F(ImportTest, ABodyLongerThanDeclaredIsCutOffAndNothingIsKept) {
  TestServer server(with_import());
  const Importer user(server, "chunked@example.com");
  const Reply signed_reply = user.pre_sign("talk.wav", "audio/wav", 100000);
  ASSERT_EQ(signed_reply.code(), 0);
  const std::string target =
      target_of(signed_reply.json()["data"]["upload_url"].get<std::string>());
  // Chunked, so the length is only learnt while streaming: 160 KB of 64 KB
  // chunks against 100 KB declared.
  std::string request = "PUT " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: audio/wav\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(64 * 1024, 'z');
  // Each chunk's hex length "10000" is 65536 bytes, so three chunks total 196608 bytes. The 100000
  // declared is passed during the second chunk (131072 bytes), before the body ends.
  for (int i = 0; i < 3; ++i) request += "10000\r\n" + chunk + "\r\n";
  request += "0\r\n\r\n";
  const auto answer = server.client().exchange(request, std::chrono::seconds(3));
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 413")) << answer.bytes.substr(0, 200);
  // The 413 must close the connection, since the rest of the body is not read.
  EXPECT_TRUE(answer.closed_by_server);
  EXPECT_TRUE(stored_files(server).empty());

  // A client that hangs up halfway leaves no partial file either.
  const std::string half = "PUT " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: audio/wav\r\n"
                           "Content-Length: 100000\r\n\r\n" +
                           std::string(50000, 'h');
  // Content-Length promises 100000 bytes but only 50000 come, so the server is expected to keep
  // waiting rather than close within 300 ms.
  const auto silent = server.client().exchange(half, std::chrono::milliseconds(300));
  EXPECT_FALSE(silent.closed_by_server);
  // Removal of the partial file may come a little after the hang-up, so the folder is polled every
  // 50 ms for up to 5 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!stored_files(server).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stored_files(server).empty());
}

// Pre-sign still succeeds. The reserve is checked only at the PUT, which must answer 507 and keep
// nothing.
TEST_F(ImportTest, AnUploadThatWouldEatIntoTheFreeSpaceReserveIsRefused) {
  // A reserve larger than any disk: nothing fits.
  TestServer server(with_import(std::int64_t{1} << 60));
  const Importer user(server, "full@example.com");
  const Reply signed_reply = user.pre_sign("talk.wav", "audio/wav", 1000);
  ASSERT_EQ(signed_reply.code(), 0);
  EXPECT_EQ(user.put(signed_reply.json()["data"]["upload_url"], std::string(1000, 'a'), "audio/wav")
                .status,
            507u);
  EXPECT_TRUE(stored_files(server).empty());
}

// Every container must confirm with a plausible length, be ordered within the free allowance,
// transcribe through the job, and come back close to the spoken sentence.
TEST_F(ImportTest, EveryContainerIsTranscribedThroughTheRoutes) {
  const struct {
    std::string file;
    std::string type;
    std::vector<std::string> ffmpeg;
  } cases[] = {
      {"said.mp3", "audio/mpeg", {"-c:a", "libmp3lame", "-b:a", "64k"}},
      {"said.m4a", "audio/mp4", {"-c:a", "aac", "-b:a", "64k"}},
      {"said.mp4",
       "video/mp4",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-map", "1:v", "-map", "0:a", "-c:v",
        "mpeg4", "-c:a", "aac", "-shortest"}},
      {"said.webm", "audio/webm", {"-c:a", "libopus", "-b:a", "32k"}},
      {"said.ogg", "audio/ogg", {"-c:a", "libvorbis"}},
      {"said.flac", "audio/flac", {"-c:a", "flac"}},
      {"said.wav", "audio/wav", {"-ar", "44100", "-ac", "2"}},
  };
  TestServer server(with_import());
  const Importer user(server, "formats@example.com");
  std::vector<std::string> uploads;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string token = user.upload(converted("in-" + c.file, c.ffmpeg), c.type);
    const Reply confirmed = user.confirm(token);
    ASSERT_EQ(confirmed.code(), 0) << confirmed.body;
    // The spoken sentence lasts about 2.8 s. A tolerance of 1.5 s accepts anything from 1.3 to 4.3
    // s across the codecs.
    EXPECT_NEAR(confirmed.json()["data"]["seconds"].get<double>(), 2.8, 1.5);
    uploads.push_back(token);
  }
  const Reply ordered = user.order(uploads);
  ASSERT_EQ(ordered.code(), 0) << ordered.body;
  ASSERT_FALSE(ordered.json()["data"]["need_pay"].get<bool>()) << ordered.body;
  const Json files = ordered.json()["data"]["files"];
  // One meeting token comes back per ordered upload, in order, so files[i] matches cases[i].
  ASSERT_EQ(files.size(), std::size(cases));
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const Json file = user.settled(files[i], std::chrono::seconds(180));
    ASSERT_EQ(file["state"], "done") << file.dump();
    EXPECT_EQ(file["name"], "in-" + cases[i].file);
    // The lowest status bit is expected set once done; the failed case below expects it clear.
    EXPECT_EQ(file["status"].get<int>() & 1, 1);
    const std::string heard = transcript_text(server, "formats@example.com", files[i]);
    // With nine reference words, a rate of 0.25 allows at most two word errors (2/9 ≈ 0.22; 3/9 ≈
    // 0.33).
    EXPECT_LE(testing::word_error_rate(kSaid, heard), 0.25) << heard;
  }
  // Ordering the same files again starts nothing new.
  const Reply again = user.order(uploads);
  // Ordering again returns the same meeting tokens but counts no new files, so nothing is queued
  // or charged twice.
  EXPECT_EQ(again.json()["data"]["files"], files);
  EXPECT_EQ(again.json()["data"]["file_count"], 0);
}

// Usage of the user's workspace in its current period and the seconds used
// of its grants, read or set through the database.
class Ledger {
 public:
  Ledger(const TestServer& server, std::string_view email) {
    auto database = store::Database::open(server.data_dir() / "skivra.db", 1);
    EXPECT_TRUE(database);
    database_ = std::move(*database);
    store::Accounts accounts(*database_);
    auto user = accounts.user_by_email(email);
    EXPECT_TRUE(user && *user);
    user_id_ = (*user)->id;
    workspace_id_ = (*user)->default_workspace_id;
    auto subscription = accounts.subscription(workspace_id_);
    EXPECT_TRUE(subscription && *subscription);
    period_start_ = (*subscription)->period_start;
  }

  store::Usage usage() {
    auto usage = store::Accounts(*database_).usage(workspace_id_, period_start_);
    EXPECT_TRUE(usage);
    return *usage;
  }
  std::int64_t grant_seconds_used() {
    auto grants = store::Accounts(*database_).grants(user_id_);
    EXPECT_TRUE(grants);
    std::int64_t used = 0;
    for (const auto& grant : *grants) used += grant.used_seconds;
    return used;
  }
  // Upserts the period's counters, creating the usage row if there is none. With grants_spent,
  // every grant of the user is set fully used, so only the plan's seconds remain.
  void set_usage(std::int64_t uploads, std::int64_t asr_seconds, bool grants_spent) {
    auto db = database_->lease();
    ASSERT_TRUE(store::run(
        db->query("INSERT INTO workspace_usage (workspace_id, period_start, uploads, asr_seconds) "
                  "VALUES (?, ?, ?, ?) ON CONFLICT (workspace_id, period_start) DO UPDATE SET "
                  "uploads = excluded.uploads, asr_seconds = excluded.asr_seconds",
                  workspace_id_, period_start_, uploads, asr_seconds)));
    if (grants_spent) {
      ASSERT_TRUE(store::run(
          db->query("UPDATE grants SET used_seconds = grant_seconds WHERE user_id = ?", user_id_)));
    }
  }

 private:
  std::unique_ptr<store::Database> database_;
  std::int64_t user_id_ = 0;
  std::int64_t workspace_id_ = 0;
  std::int64_t period_start_ = 0;
};

// The random bytes upload without trouble, because the PUT does not inspect content. Confirm must
// then reject them with the given message, ordering must fail, and nothing may be counted.
TEST_F(ImportTest, ACorruptFileFailsAtConfirmAndCannotBeOrdered) {
  TestServer server(with_import());
  const Importer user(server, "corrupt@example.com");
  const fs::path corrupt = folder_ / "corrupt.mp3";
  {
    std::ofstream out(corrupt, std::ios::binary);
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) out.put(static_cast<char>(random()));
  }
  const std::string token = user.upload(corrupt, "audio/mpeg");
  const Reply confirmed = user.confirm(token);
  EXPECT_EQ(confirmed.code(), 1000);
  EXPECT_EQ(confirmed.json()["msg"], "The file is not an audio or video file") << confirmed.body;
  const Reply ordered = user.order({token});
  EXPECT_EQ(ordered.code(), 1000) << ordered.body;
  Ledger ledger(server, "corrupt@example.com");
  EXPECT_EQ(ledger.usage().uploads, 0);
  EXPECT_EQ(ledger.grant_seconds_used(), 0);
}

TEST_F(ImportTest, AFailedTranscriptionIsVisibleUnchargedAndKeepsItsMedia) {
  TestServer server(with_import());
  const Importer user(server, "unavailable@example.com");
  const std::string token =
      user.upload(converted("in-said.mp3", {"-c:a", "libmp3lame"}), "audio/mpeg");
  ASSERT_EQ(user.confirm(token).code(), 0);
  // The built-in engine speaks English only.
  const Reply ordered = user.order({token}, "zh-CN");
  ASSERT_EQ(ordered.code(), 0) << ordered.body;
  const std::string meeting = ordered.json()["data"]["files"][0];
  // Moving the clock 5 s each poll lets the retries run until the last attempt marks the file
  // failed.
  const Json file = user.settled(meeting, std::chrono::seconds(60), 5, &server);
  ASSERT_EQ(file["state"], "failed") << file.dump();
  EXPECT_EQ(file["reason"], "Chinese is not available on this server");
  EXPECT_EQ(file["status"].get<int>() & 1, 0);

  Ledger ledger(server, "unavailable@example.com");
  EXPECT_EQ(ledger.usage().uploads, 0);
  EXPECT_EQ(ledger.usage().asr_seconds, 0);
  EXPECT_EQ(ledger.grant_seconds_used(), 0);
  // The media file stays after the failure, so the file could be ordered again.
  EXPECT_EQ(stored_files(server).size(), 1u);
  // The hold is gone: the whole allowance is there for the next order.
  const std::string next = user.upload(folder_ / "in-said.mp3", "audio/mpeg");
  ASSERT_EQ(user.confirm(next).code(), 0);
  const Reply second = user.order({next});
  // 7200 + 1800 = 9000: the whole monthly plan plus the sign-up gift, with nothing still held by
  // the failed order.
  EXPECT_EQ(second.json()["data"]["balance_seconds"], 7200 + 1800) << second.body;
}

TEST_F(ImportTest, AnExhaustedAllowanceAsksForPaymentWithTheFigures) {
  TestServer server(with_import());
  const Importer user(server, "quota@example.com");
  const std::string token =
      user.upload(converted("in-said.mp3", {"-c:a", "libmp3lame"}), "audio/mpeg");
  const Reply confirmed = user.confirm(token);
  ASSERT_EQ(confirmed.code(), 0);
  // Rounded up to whole seconds: 2750 ms gives (2750 + 999) / 1000 = 3.
  const std::int64_t seconds =
      (confirmed.json()["data"]["duration_ms"].get<std::int64_t>() + 999) / 1000;
  Ledger ledger(server, "quota@example.com");

  // The free plan: 10 files and 7200 s a month, plus the 1800 s sign-up gift.
  ledger.set_usage(10, 0, false);
  Json data = user.order({token}).json()["data"];
  EXPECT_EQ(data["need_pay"], true);
  EXPECT_EQ(data["error_code"], "upload_limit_exceeded");
  EXPECT_EQ(data["monthly_upload_limit"], 10);
  EXPECT_EQ(data["monthly_uploads_used"], 10);
  EXPECT_EQ(data["file_count"], 1);
  EXPECT_EQ(data["upgrade_required"], true);

  // Plan seconds used up and grants spent, so the balance is 0, below the file's seconds.
  ledger.set_usage(3, 7200, true);
  data = user.order({token}).json()["data"];
  EXPECT_EQ(data["need_pay"], true);
  EXPECT_EQ(data["error_code"], "insufficient_balance");
  EXPECT_EQ(data["seconds"], seconds);
  EXPECT_EQ(data["balance_seconds"], 0);
  EXPECT_EQ(data["bundle_seconds"], 3600);
  EXPECT_TRUE(data.contains("bundle_price"));
  EXPECT_EQ(data["monthly_uploads_used"], 3);

  // Exactly enough left in the plan: ordered, and charged once done.
  ledger.set_usage(3, 7200 - seconds, true);
  data = user.order({token}).json()["data"];
  ASSERT_EQ(data["need_pay"], false) << data.dump();
  EXPECT_EQ(data["balance_seconds"], seconds);
  const Json file = user.settled(data["files"][0], std::chrono::seconds(120));
  ASSERT_EQ(file["state"], "done") << file.dump();
  // After charging, uploads go from 3 to 4 and seconds from 7200 - seconds to exactly 7200. The
  // charge adds the rounded-up length.
  EXPECT_EQ(ledger.usage().uploads, 4);
  EXPECT_EQ(ledger.usage().asr_seconds, 7200);
}

// A stranger asking about the owner's meeting, the owner's upload token and an unknown token gets
// the same empty list, with no file name in the reply. Confirming or ordering the owner's tokens
// is refused.
TEST_F(ImportTest, AnotherUsersFilesAreNeitherReportedNorUsable) {
  TestServer server(with_import());
  const Importer owner(server, "owner@example.com");
  const Importer stranger(server, "stranger@example.com");
  const std::string token =
      owner.upload(converted("in-said.mp3", {"-c:a", "libmp3lame"}), "audio/mpeg");
  ASSERT_EQ(owner.confirm(token).code(), 0);
  const Reply ordered = owner.order({token});
  ASSERT_EQ(ordered.code(), 0) << ordered.body;
  const std::string meeting = ordered.json()["data"]["files"][0];

  EXPECT_EQ(owner.status({meeting}).json()["data"]["files"].size(), 1u);
  const Reply foreign = stranger.status({meeting, token, "nonexistent"});
  EXPECT_EQ(foreign.code(), 0);
  EXPECT_EQ(foreign.json()["data"]["files"], Json::array()) << foreign.body;
  EXPECT_EQ(foreign.body.find("in-said"), std::string::npos);
  EXPECT_EQ(stranger.confirm(token).code(), 1000);
  EXPECT_EQ(stranger.order({token}).code(), 1000);
  EXPECT_EQ(stranger.order({meeting}).code(), 1000);
}

}  // namespace
}  // namespace skivra::server::import
