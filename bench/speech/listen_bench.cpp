// The speech WebSocket's latency on the spoken fixture set: the joined
// clips (1–3 s pauses between sentences) streamed over loopback in 100 ms
// messages at real time (or faster with --speed), with provisional results.
// Prints the time from the end of each spoken sentence to the finished words
// that end it (median, p95) and the interval between provisional results.
// Asserts nothing.
//
//   out/release/bench/speech/speech_listen_bench [--speed N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "api/listen/listen_service.hpp"
#include "crypto/secrets.hpp"
#include "http/cors.hpp"
#include "http/server.hpp"
#include "speech/sphinx_engine.hpp"
#include "store/accounts.hpp"
#include "testing/listen_client.hpp"
#include "testing/spoken_set.hpp"

namespace {

namespace listen = skivra::server::api::listen;
namespace speech = skivra::server::speech;
namespace testing = skivra::server::testing;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// One message carries a tenth of a second of samples: 100 ms of audio.
constexpr std::size_t kPieceSamples = speech::kSampleRate / 10;

// Picks index round(p × (n − 1)) of the sorted copy: with 20 values p95 is index 18 (18.05 + 0.5,
// truncated); an empty list gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Prints the reason and returns the exit status for main to hand back.
int fail(const std::string& what) {
  std::fprintf(stderr, "speech_listen_bench: %s\n", what.c_str());
  return 1;
}

// A server message together with the moment it was received.
struct Arrival {
  Clock::time_point at;
  Json message;
};

}  // namespace

int main(int argc, char** argv) {
  double speed = 1.0;
  // `--speed` needs a following value; text that is not a number gives 0, which the 0.1 floor
  // raises.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--speed") speed = std::max(0.1, std::atof(argv[i + 1]));
  }
  if (!skivra::server::crypto::init()) return fail("libsodium could not be initialised");
  const auto& set = testing::SpokenSet::shared();
  if (!set) return fail(set.error());
  auto engine = speech::SphinxEngine::create();
  if (!engine) return fail(engine.error());
  speech::Engines engines;
  engines.add_streaming(*engine);

  const auto dir = std::filesystem::temp_directory_path() /
                   ("skivra-listen-bench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  auto database = skivra::server::store::Database::open(dir / "bench.db", 4);
  if (!database) return fail(database.error());
  // Wall-clock milliseconds since the epoch: divided into seconds for the account, and handed to
  // Tokens as its clock.
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  auto user = skivra::server::store::Accounts(**database)
                  .find_or_create({"bench@example.com", "Bench", std::nullopt}, now_ms() / 1000);
  if (!user) return fail(user.error());
  listen::Tokens tokens(**database, now_ms);
  skivra::server::Logger log([](std::string_view) {});
  // The service asks `engines` for a streaming engine for each language; the logger discards every
  // line.
  listen::ListenService service(
      [&engines](std::string_view language) { return engines.streaming_for(language); }, tokens, {},
      log);
  skivra::server::http::Router router;
  service.add_routes(router);
  skivra::server::http::CorsPolicy cors({}, false);
  auto http = skivra::server::http::HttpServer::bind(skivra::server::http::ListenConfig{}, router,
                                                     cors, {});
  if (!http) return fail(http.error());
  (*http)->run();

  auto token = tokens.issue("bench-meeting", user->id, user->default_workspace_id);
  if (!token) return fail(token.error());
  auto client = testing::ListenClient::connect(
      (*http)->port(), {.query = "interim_results=true&punctuate=true", .token = *token});
  if (!client) return fail(client.error());

  const auto& audio = set->joined().samples;
  // Time between pieces: 0.1 s divided by the speed, e.g. 50 ms at --speed 2.
  const auto piece_time =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.1 / speed));
  std::vector<Clock::time_point> sent_at;  // when each piece went out
  std::vector<Arrival> arrivals;
  const auto started = Clock::now();
  for (std::size_t at = 0; at < audio.size(); at += kPieceSamples) {
    const std::size_t size = std::min(kPieceSamples, audio.size() - at);
    if (auto sent = (*client)->send_audio(std::span(audio).subspan(at, size)); !sent) {
      return fail(sent.error());
    }
    sent_at.push_back(Clock::now());
    // The deadline for piece k is `started + k × piece_time`, reckoned from the start rather than
    // from the last send, so a late send shortens the next wait instead of pushing all later
    // pieces back.
    const auto next = started + piece_time * static_cast<long>(sent_at.size());
    while (Clock::now() < next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
      // The cast to milliseconds truncates, so under 1 ms left would become a zero timeout; the 1
      // ms floor avoids that.
      auto received = (*client)->receive(std::max(left, std::chrono::milliseconds(1)));
      // Nothing arrived within the timeout; the loop checks the clock again.
      if (!received) continue;
      if (received->closed) return fail("closed: " + received->close_reason);
      arrivals.push_back({Clock::now(), Json::parse(received->text)});
    }
  }
  (void)(*client)->send_text(R"({"type":"CloseStream"})");
  while (true) {
    auto received = (*client)->receive(std::chrono::seconds(20));
    if (!received || received->closed) break;
    arrivals.push_back({Clock::now(), Json::parse(received->text)});
  }

  // A sentence is finished when a final result first reaches past its last
  // 300 ms; the clock starts when the piece holding its end was sent.
  std::vector<double> latencies;
  for (const auto& [begin_ms, end_ms] : set->joined().spans_ms) {
    // The piece holding the sentence's end is end_ms / 100, e.g. an end at 4,250 ms is piece 42
    // (4,200–4,300 ms), clamped to the last piece sent.
    const auto piece =
        std::min<std::size_t>(static_cast<std::size_t>(end_ms / 100), sent_at.size() - 1);
    for (const Arrival& arrival : arrivals) {
      // Only final results count; the first whose last word ends at or after end_ms − 300 (e.g.
      // 3.95 s for an end at 4,250 ms) finishes the sentence, and a sentence never reached adds no
      // latency, which the "finished" count shows.
      if (arrival.message["type"] != "Results" || !arrival.message["is_final"].get<bool>())
        continue;
      const auto& words = arrival.message["channel"]["alternatives"][0]["words"];
      if (words.empty() ||
          words.back()["end"].get<double>() * 1000 < static_cast<double>(end_ms) - 300) {
        continue;
      }
      latencies.push_back(
          std::chrono::duration<double, std::milli>(arrival.at - sent_at[piece]).count());
      break;
    }
  }
  std::vector<double> intervals;
  Clock::time_point last_provisional{};
  bool in_run = false;  // a provisional result of the open utterance came before
  // Measures gaps only between consecutive provisional results of one utterance; a final result
  // ends the run, so the silence between utterances is not counted.
  for (const Arrival& arrival : arrivals) {
    if (arrival.message["type"] != "Results") continue;
    if (arrival.message["is_final"].get<bool>()) {
      in_run = false;  // the next utterance starts a new run
      continue;
    }
    if (in_run) {
      intervals.push_back(
          std::chrono::duration<double, std::milli>(arrival.at - last_provisional).count());
    }
    last_provisional = arrival.at;
    in_run = true;
  }
  std::printf("audio %.1f s streamed at %.1fx real time in 100 ms messages\n",
              static_cast<double>(audio.size()) / speech::kSampleRate, speed);
  std::printf("sentences %zu, finished %zu\n", set->joined().spans_ms.size(), latencies.size());
  std::printf("end of sentence to finished words: median %.0f ms, p95 %.0f ms\n",
              percentile(latencies, 0.5), percentile(latencies, 0.95));
  std::printf("between provisional results: median %.0f ms, p95 %.0f ms (%zu intervals)\n",
              percentile(intervals, 0.5), percentile(intervals, 0.95), intervals.size());
  // Teardown goes from the client inward: the connection, then the open streams, the HTTP server,
  // the service, and last the temporary folder.
  client->reset();
  service.close_streams();
  (*http)->stop();
  service.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
