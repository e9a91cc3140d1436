// The speech WebSocket end to end over loopback: a real HTTP server on an
// ephemeral port, the built-in engine, spoken fixtures from flite, and a
// client that sends PCM the way the front end does.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "api/listen/listen_service.hpp"
#include "api/listen/params.hpp"
#include "api/listen/stream.hpp"
#include "crypto/secrets.hpp"
#include "http/cors.hpp"
#include "http/server.hpp"
#include "speech/sphinx_engine.hpp"
#include "store/accounts.hpp"
#include "testing/listen_client.hpp"
#include "testing/spoken.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::api::listen {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ListenClient;
using testing::ListenOffer;
using testing::Received;

// A tenth of a second of samples per message.
constexpr std::size_t kPieceSamples = speech::kSampleRate / 10;  // 100 ms, as a browser sends

struct Clip {
  std::string text;
  std::vector<std::int16_t> samples;
};

// The spoken clips are made once per process in a folder named after the pid, which is removed
// afterwards; a synthesis failure throws, which SetUp reports as a failed assertion.
const std::vector<Clip>& clips() {
  static const std::vector<Clip> made = [] {
    const auto folder =
        std::filesystem::temp_directory_path() / ("skivra-listen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<Clip> out;
    for (const char* text : {"the weather is nice today", "please send me the report by friday"}) {
      auto samples =
          testing::speak_pcm16k({text, "slt"}, folder, "clip" + std::to_string(out.size()));
      if (!samples) throw std::runtime_error(samples.error());
      out.push_back({text, std::move(*samples)});
    }
    std::filesystem::remove_all(folder);
    return out;
  }();
  return made;
}

// One engine shared by all tests, registered only as a streaming engine.
const speech::Engines& engines() {
  static const speech::Engines made = [] {
    auto engine = speech::SphinxEngine::create();
    if (!engine) throw std::runtime_error(engine.error());
    speech::Engines engines;
    engines.add_streaming(*engine);
    return engines;
  }();
  return made;
}

// Every language is looked up in the shared engines, so the tests never load models per service.
EngineSource engine_source() {
  return [](std::string_view language) { return engines().streaming_for(language); };
}

// Every text message until the server closes, and the close.
struct Transcript {
  std::vector<Json> messages;
  Received close;
};

// A receive that fails or times out records a failure and returns what arrived, with the close
// left default.
Transcript read_to_close(ListenClient& client, std::chrono::milliseconds timeout = 20s) {
  Transcript transcript;
  while (true) {
    auto received = client.receive(timeout);
    if (!received) {
      ADD_FAILURE() << "no close from the server: " << received.error();
      return transcript;
    }
    if (received->closed) {
      transcript.close = *received;
      return transcript;
    }
    transcript.messages.push_back(Json::parse(received->text));
  }
}

std::string transcript_of(const Json& results) {
  return results["channel"]["alternatives"][0]["transcript"].get<std::string>();
}

// Joins the words of final Results in order, skipping interim Results and any message of another
// type.
std::string plain_words(const std::vector<Json>& messages) {
  std::string text;
  for (const Json& message : messages) {
    if (message["type"] != "Results" || !message["is_final"].get<bool>()) continue;
    for (const Json& word : message["channel"]["alternatives"][0]["words"]) {
      text += (text.empty() ? "" : " ") + word["word"].get<std::string>();
    }
  }
  return text;
}

class ListenStreamTest : public ::testing::Test {
 protected:
  // Each test gets its own database directory with a random suffix; the account is created at
  // now_ms_ in seconds, and the tokens read the same clock, so a test can move time forward.
  void SetUp() override {
    ASSERT_TRUE(crypto::init());
    ASSERT_NO_THROW(clips());
    ASSERT_NO_THROW(engines());
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-listen-stream-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    auto opened = store::Database::open(dir_ / "test.db", 4);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    auto user = store::Accounts(*db_).find_or_create({"ann@example.com", "Ann", std::nullopt},
                                                     now_ms_ / 1000);
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    tokens_ = std::make_unique<Tokens>(*db_, [this] { return now_ms_.load(); });
  }

  // Streams are asked to close before the HTTP server stops, and the service is stopped only after
  // the server, since the service must outlive the server whose router holds its routes.
  void TearDown() override {
    if (listen_) listen_->close_streams();
    if (http_) http_->stop();
    if (listen_) listen_->stop();
    http_.reset();
    listen_.reset();
    tokens_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The routes are added before the server binds, so the first connection already finds
  // /v1/listen.
  void serve(ListenSettings settings) {
    listen_ = std::make_unique<ListenService>(engine_source(), *tokens_, settings, log_);
    listen_->add_routes(router_);
    auto http = http::HttpServer::bind(http::ListenConfig{}, router_, cors_, {});
    ASSERT_TRUE(http) << http.error();
    http_ = std::move(*http);
    http_->run();
  }

  static ListenSettings quick_idle() {
    ListenSettings settings;
    settings.idle_limit = 1s;
    return settings;
  }

  // A token for "meeting-1" of the test user; on failure the test is marked failed and the empty
  // string is returned.
  std::string issue(std::chrono::seconds lifetime = kTokenLifetime) {
    auto token = tokens_->issue("meeting-1", user_.id, user_.default_workspace_id, lifetime);
    EXPECT_TRUE(token) << token.error();
    return token.value_or("");
  }

  // Each connection carries a freshly issued token; nullptr after a recorded failure.
  std::unique_ptr<ListenClient> connect(const std::string& query) {
    auto client = ListenClient::connect(http_->port(), {.query = query, .token = issue()});
    EXPECT_TRUE(client) << client.error();
    return client ? std::move(*client) : nullptr;
  }

  // Sends `samples` in 100 ms pieces, `pace` of real time between pieces
  // (0: as fast as the socket takes them).
  static void stream(ListenClient& client, std::span<const std::int16_t> samples,
                     std::chrono::milliseconds pause_per_piece = 0ms) {
    // The last piece may be short: 250 samples in pieces of 100 are sent as 100, 100 and 50.
    for (std::size_t at = 0; at < samples.size(); at += kPieceSamples) {
      ASSERT_TRUE(
          client.send_audio(samples.subspan(at, std::min(kPieceSamples, samples.size() - at))));
      if (pause_per_piece > 0ms) std::this_thread::sleep_for(pause_per_piece);
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::Database> db_;
  store::User user_;
  // Atomic because the server's threads read it through the token clock while the test advances
  // it.
  std::atomic<std::int64_t> now_ms_ = 1781524800000;
  std::unique_ptr<Tokens> tokens_;
  // Log lines are discarded.
  Logger log_{[](std::string_view) {}};
  http::Router router_;
  http::CorsPolicy cors_{{}, false};
  std::unique_ptr<ListenService> listen_;
  std::unique_ptr<http::HttpServer> http_;
};

TEST_F(ListenStreamTest, MissingWrongAndExpiredTokensAreRefusedAtTheHandshake) {
  serve({});
  const std::string valid = issue();
  // Issued for 60 s, then the clock moves 61 s, so this one has expired while the default-lifetime
  // token is still valid.
  const std::string short_lived = issue(60s);
  now_ms_ += 61'000;
  std::string altered = valid;
  // Changing the first character gives a token the server does not know.
  altered.front() = altered.front() == 'A' ? 'B' : 'A';
  const std::vector<std::pair<std::string, ListenOffer>> refused = {
      {"no token", {}},
      {"wrong token", {.token = altered}},
      {"expired token", {.token = short_lived}},
      {"unknown scheme", {.scheme = "basic", .token = valid}},
      {"empty token", {.token = ""}},
  };
  // Each bad offer must fail at the handshake with status 401, before any stream exists.
  for (const auto& [name, offer] : refused) {
    auto client = ListenClient::connect(http_->port(), offer);
    ASSERT_FALSE(client) << name;
    EXPECT_EQ(client.error(), std::string(testing::kHandshakeRefused) + "401") << name;
  }
  // The scheme is echoed, never the token.
  for (const std::string scheme : {"token", "bearer"}) {
    auto client = ListenClient::connect(http_->port(), {.scheme = scheme, .token = valid});
    ASSERT_TRUE(client) << scheme << ": " << client.error();
    EXPECT_EQ((*client)->selected_subprotocol(), scheme);
  }
}

TEST_F(ListenStreamTest, UnsupportedParametersCloseTheStreamWithTheReason) {
  serve({});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoding=opus", kOnlyLinear16},
      {"sample_rate=96000", kBadSampleRate},
      {"language=de", "German is not available on this server"},
  };
  // Bad parameters pass the handshake; the stream then closes with 1008 and the reason, before any
  // message.
  for (const auto& [query, reason] : cases) {
    auto client = connect(query);
    ASSERT_TRUE(client);
    const auto transcript = read_to_close(*client);
    EXPECT_TRUE(transcript.messages.empty()) << query;
    EXPECT_EQ(transcript.close.close_code, 1008U) << query;
    EXPECT_EQ(transcript.close.close_reason, reason) << query;
  }
}

TEST_F(ListenStreamTest, KeepAliveHoldsAnIdleStreamOpenAndSilenceClosesIt) {
  serve(quick_idle());
  auto kept = connect("");
  auto silent = connect("");
  ASSERT_TRUE(kept && silent);
  // KeepAlive every 200 ms holds the stream open past three one-second idle limits.
  for (int i = 0; i < 15; ++i) {  // 3 s, three idle limits
    ASSERT_TRUE(kept->send_text(R"({"type":"KeepAlive"})"));
    std::this_thread::sleep_for(200ms);
  }
  // Still open: Finalize is answered.
  ASSERT_TRUE(kept->send_text(R"({"type":"Finalize"})"));
  auto answer = kept->receive(5s);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_FALSE(answer->closed) << answer->close_reason;
  EXPECT_EQ(Json::parse(answer->text)["type"], "Results");

  // The silent stream, sending nothing since it connected, must already have been closed as idle.
  const auto closed = silent->receive(2s);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(closed->closed);
  EXPECT_EQ(closed->close_reason, kIdleClose);
  // And the kept one is closed by its own silence.
  const auto later = read_to_close(*kept, 5s);
  EXPECT_EQ(later.close.close_reason, kIdleClose);
}

TEST_F(ListenStreamTest, TheDefaultIdleLimitIsTenSeconds) {
  serve({});
  auto kept = connect("");
  auto silent = connect("");
  ASSERT_TRUE(kept && silent);
  // Each gap of 3 s stays under the default 10 s limit, while the silent stream passes it.
  for (int i = 0; i < 4; ++i) {  // 12 s
    ASSERT_TRUE(kept->send_text(R"({"type":"KeepAlive"})"));
    std::this_thread::sleep_for(3s);
  }
  ASSERT_TRUE(kept->send_text(R"({"type":"Finalize"})"));
  auto answer = kept->receive(5s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->closed) << "closed although KeepAlive came every 3 s";
  const auto closed = silent->receive(1s);  // its close has been waiting since 10 s
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(closed->closed);
  EXPECT_EQ(closed->close_reason, kIdleClose);
}

TEST_F(ListenStreamTest, FinalizeAnswersTheFinishedWordsBeforeCloseStreamsMetadata) {
  serve({});
  auto client = connect("punctuate=true&diarize=true");
  ASSERT_TRUE(client);
  const Clip& clip = clips()[1];
  // The whole clip is sent without trailing silence, so any finished words about its end must come
  // from Finalize.
  stream(*client, clip.samples);  // no pause after: only Finalize ends the utterance
  ASSERT_TRUE(client->send_text(R"({"type":"Finalize"})"));
  ASSERT_TRUE(client->send_text(R"({"type":"CloseStream"})"));
  const auto transcript = read_to_close(*client);
  ASSERT_GE(transcript.messages.size(), 2U);
  const Json& metadata = transcript.messages.back();
  EXPECT_EQ(metadata["type"], "Metadata");
  // Metadata comes last, and its duration is the audio sent, samples over sample rate, to within
  // 10 ms.
  EXPECT_NEAR(metadata["duration"].get<double>(),
              static_cast<double>(clip.samples.size()) / speech::kSampleRate, 0.01);
  EXPECT_EQ(transcript.close.close_code, 1000U);

  // Everything before the Metadata must be Results.
  const std::vector<Json> results(transcript.messages.begin(), transcript.messages.end() - 1);
  for (const Json& message : results) EXPECT_EQ(message["type"], "Results");
  const auto finalized = std::ranges::find_if(results, [](const Json& m) {
    return m["from_finalize"].get<bool>() && !transcript_of(m).empty();
  });
  ASSERT_NE(finalized, results.end()) << "Finalize gave no finished words";
  EXPECT_TRUE((*finalized)["is_final"].get<bool>());
  const std::string heard = plain_words(results);
  // Up to half the words may be misheard: the test checks the wiring, not the recogniser's
  // accuracy.
  EXPECT_LE(testing::word_error_rate(clip.text, heard), 0.5) << heard;
  const Json& last_word = (*finalized)["channel"]["alternatives"][0]["words"].back();
  // With diarize, a single voice is speaker 0; with punctuate, the last word ends the sentence
  // with a period, and it may end at most 50 ms after the audio does.
  EXPECT_EQ(last_word["speaker"], 0);
  EXPECT_TRUE(last_word["punctuated_word"].get<std::string>().ends_with('.'));
  EXPECT_LE(last_word["end"].get<double>(),
            static_cast<double>(clip.samples.size()) / speech::kSampleRate + 0.05);
}

TEST_F(ListenStreamTest, ResultsArriveWhileTheAudioIsStillStreaming) {
  serve({});
  auto client = connect("interim_results=true&punctuate=true");
  ASSERT_TRUE(client);
  // A sentence, a pause, then more speech, at real time: the first
  // sentence's words must be finished while the rest still streams, even
  // on a busy machine.
  std::vector<std::int16_t> audio = clips()[0].samples;
  // resize adds a second and a half of zero samples: the pause after the first sentence.
  audio.resize(audio.size() + speech::kSampleRate * 3 / 2);
  for (int i = 0; i < 2; ++i) {
    audio.insert(audio.end(), clips()[1].samples.begin(), clips()[1].samples.end());
  }
  std::size_t sent = 0;
  std::vector<std::pair<std::size_t, Json>> arrived;  // samples sent when each message came
  for (std::size_t at = 0; at < audio.size(); at += kPieceSamples) {
    const std::size_t size = std::min(kPieceSamples, audio.size() - at);
    ASSERT_TRUE(client->send_audio(std::span(audio).subspan(at, size)));
    sent += size;
    // One 100 ms piece every 100 ms is real time; after each, everything already waiting is
    // drained and tagged with the samples sent so far.
    std::this_thread::sleep_for(100ms);
    while (true) {
      auto received = client->receive(1ms);
      if (!received) break;
      ASSERT_FALSE(received->closed) << received->close_reason;
      arrived.emplace_back(sent, Json::parse(received->text));
    }
  }
  const auto before_end = [&](bool final) {
    return std::ranges::any_of(arrived, [&](const std::pair<std::size_t, Json>& entry) {
      // entry.first < audio.size() means the message came before the last piece was sent.
      return entry.first < audio.size() && entry.second["is_final"].get<bool>() == final &&
             !transcript_of(entry.second).empty();
    });
  };
  EXPECT_TRUE(before_end(false)) << "no provisional words while the audio streamed";
  EXPECT_TRUE(before_end(true)) << "the pause did not give finished words while streaming";
  std::vector<Json> finals;
  for (const auto& [at, message] : arrived) {
    if (message["is_final"].get<bool>() && at < audio.size()) finals.push_back(message);
  }
  ASSERT_FALSE(finals.empty());
  const std::string first_sentence = plain_words({finals.front()});
  EXPECT_LE(testing::word_error_rate(clips()[0].text, first_sentence), 0.5) << first_sentence;
  // Windows of finished results follow each other.
  double end = 0;
  for (const Json& message : finals) {
    EXPECT_NEAR(message["start"].get<double>(), end, 1e-6);
    end = message["start"].get<double>() + message["duration"].get<double>();
  }
}

TEST_F(ListenStreamTest, OversizedMessagesAndFloodsAreBoundedAndOthersStillGetResults) {
  ListenSettings settings;
  // A small pending limit so the flood below reaches it quickly.
  settings.max_pending_audio_bytes = 64 * 1024;
  serve(settings);
  // 10 MB in one message: over the message limit, the stream is closed.
  auto huge = connect("");
  ASSERT_TRUE(huge);
  const std::string ten_megabytes(10 * 1024 * 1024, '\0');
  (void)huge->send_bytes(ten_megabytes);  // may fail half way: the server closes
  const auto closed = read_to_close(*huge, 5s);
  // A zero code means no close frame was read, as when the connection broke mid-send; a close that
  // did arrive must be 1009.
  if (closed.close.close_code != 0) {
    EXPECT_EQ(closed.close.close_code, 1009U);
  }

  // 10 MB of speech as fast as the socket takes it from a client that never
  // reads: the server stops reading while its recognition is behind.
  std::atomic<bool> flooding = true;
  std::atomic<std::size_t> flooded = 0;
  auto flooder = connect("interim_results=true");
  ASSERT_TRUE(flooder);
  std::thread flood([&] {
    const auto& speech_samples = clips()[1].samples;
    // The flood stops at 10 MB, when the flag drops, or when a send fails.
    while (flooding && flooded < ten_megabytes.size()) {
      if (!flooder->send_audio(std::span(speech_samples).first(16 * 1024))) return;
      // 16 Ki samples of 16-bit PCM are 32 KiB.
      flooded += 32 * 1024;
    }
  });
  std::size_t most_queued = 0;
  auto client = connect("");
  ASSERT_TRUE(client);
  stream(*client, clips()[0].samples);
  ASSERT_TRUE(client->send_text(R"({"type":"CloseStream"})"));
  // Samples the service's total queued audio every 5 ms while the reading client gets its results.
  std::jthread watch([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      most_queued = std::max(most_queued, listen_->queued_audio_bytes());
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto transcript = read_to_close(*client, 60s);
  watch.request_stop();
  watch.join();
  flooding = false;
  flood.join();
  EXPECT_LE(testing::word_error_rate(clips()[0].text, plain_words(transcript.messages)), 0.5);
  // Had the server kept reading, all 10 MB would have gone out before the other client finished.
  EXPECT_LT(flooded.load(), ten_megabytes.size()) << "the flood was never held back";
  // The queue may exceed the pending limit by at most one message taken before reading paused.
  EXPECT_LE(most_queued, settings.max_pending_audio_bytes + settings.max_message_bytes);
}

TEST_F(ListenStreamTest, StreamsBeyondTheCapAreRefusedUntilOneCloses) {
  ListenSettings settings;
  settings.max_streams = 2;
  serve(settings);
  auto first = connect("");
  auto second = connect("");
  ASSERT_TRUE(first && second);
  // The cap of 2 is full, so the third upgrade is answered 503 at the handshake.
  auto third = ListenClient::connect(http_->port(), {.token = issue()});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), std::string(testing::kHandshakeRefused) + "503");
  ASSERT_TRUE(first->send_text(R"({"type":"CloseStream"})"));
  (void)read_to_close(*first);
  first.reset();
  std::unique_ptr<ListenClient> again;
  // Retried up to 100 times 20 ms apart, about 2 s, since the place frees only when the server
  // drops the closed stream's slot.
  for (int i = 0; i < 100 && !again; ++i) {  // the slot frees once the server has let go
    auto client = ListenClient::connect(http_->port(), {.token = issue()});
    if (client)
      again = std::move(*client);
    else
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again) << "the closed stream's place was never given back";
}

}  // namespace
}  // namespace skivra::server::api::listen
