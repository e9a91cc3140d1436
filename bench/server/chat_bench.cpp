// Workspace chat with the local answerer over 1,000 meetings of ten minutes
// each (seed dialogue, one meeting holding a budget decision): for a set of
// questions asked through the HTTP stream, the time to the first words of
// the answer and to the end of the run, and the server's resident memory
// while streams are held open. Prints p50/p99. Not part of the tests.
//
//   chat_bench [QUESTIONS]   (runs per question, default 20)

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/chat/chat_routes.hpp"
#include "seed/dialogue.hpp"
#include "store/database.hpp"
#include "store/meetings.hpp"
#include "testing/accounts.hpp"
#include "testing/test_server.hpp"

namespace {

using namespace skivra::server;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr int kMeetings = 1000;
constexpr int kSentences = 120;  // about ten minutes of talk

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

void print(const char* name, std::vector<double> times) {
  std::ranges::sort(times);
  const auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
  };
  std::printf("%-40s runs %4zu  p50 %8.2f ms  p99 %8.2f ms\n", name, times.size(), at(0.5),
              at(0.99));
}

struct Stream {
  asio::ip::tcp::socket socket;
  explicit Stream(asio::io_context& ioc) : socket(ioc) {}
};

// Opens a run and returns the socket once the request is sent.
void open_run(Stream& stream, std::uint16_t port, const testing::Account& who,
              const std::string& chat, const std::string& question) {
  stream.socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string request =
      testing::raw_post(who, "/api/workspace-chat/process-flow",
                        nlohmann::json{{"chat_token", chat}, {"content", question}}.dump());
  asio::write(stream.socket, asio::buffer(request));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  testing::TestServer::Config config;
  config.areas.push_back([](const Options&, http::Router& router, api::Services& services) {
    api::chat::add_routes(router, services, nullptr);
    return std::expected<void, std::string>();
  });
  testing::TestServer server(std::move(config));
  auto database = store::Database::open(server.data_dir() / "skivra.db", 1);
  if (!database) return 1;
  const auto me = testing::signed_in_account(server, **database, "bench@example.com");

  const auto lines = seed::english_lines();
  const auto fill_started = Clock::now();
  store::Meetings meetings(**database);
  for (int m = 0; m < kMeetings; ++m) {
    auto made = meetings.create(me.caller, {.title = "Meeting " + std::to_string(m)},
                                server.now() - m * 3600);
    std::vector<store::Sentence> sentences;
    for (int s = 0; s < kSentences; ++s) {
      std::string text(lines[(m * 7 + s * 13) % lines.size()]);
      if (m == 617 && s == 40) text = "We decided to keep the marketing budget flat next quarter.";
      sentences.push_back({s * 5000, s * 5000 + 4000, std::to_string(s % 3 + 1), text});
    }
    if (!made || !meetings.replace_transcript(me.caller, made->token, sentences, server.now())) {
      std::fprintf(stderr, "could not fill the library\n");
      return 1;
    }
  }
  std::printf("filled %d meetings of %d sentences in %.0f ms\n", kMeetings, kSentences,
              ms_since(fill_started));

  const auto created = server.client().post(
      "/api/workspace-chat/create",
      {{"content", "hello"}, {"scope", {{"type", "my_space"}}}, {"chat_model", "instant"}},
      testing::headers_of(me));
  const std::string chat = created.json()["data"].value("chat_token", "");
  if (chat.empty()) return 1;

  const std::vector<std::string> questions = {
      "what did we decide about the budget?",
      "what is the timeline for the enterprise pilot with Northwind?",
      "who is writing the rollback plan?",
  };
  std::vector<double> first_token;
  std::vector<double> whole;
  asio::io_context ioc;
  for (const auto& question : questions) {
    for (int r = 0; r < runs; ++r) {
      Stream stream(ioc);
      const auto started = Clock::now();
      open_run(stream, server.port(), me, chat, question);
      std::string seen;
      char buffer[8192];
      bool first = false;
      boost::system::error_code ec;
      while (seen.find("event: flow_done") == std::string::npos) {
        const std::size_t n = stream.socket.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        seen.append(buffer, n);
        if (!first && seen.find("event: assistant_delta") != std::string::npos) {
          first = true;
          first_token.push_back(ms_since(started));
        }
      }
      whole.push_back(ms_since(started));
    }
  }
  print("first token (local answerer)", first_token);
  print("whole answer (local answerer)", whole);

  // Streams held open: each runs on a thread of its own until it ends, so
  // hold several at once by not reading them and measure the process.
  const long before = resident_kib();
  std::vector<std::unique_ptr<Stream>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<Stream>(ioc));
    open_run(*open.back(), server.port(), me, chat, questions[0]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long during = resident_kib();
  std::printf("resident memory: %ld KiB before, %ld KiB with 8 streams open (%.0f KiB each)\n",
              before, during, (during - before) / 8.0);
  return 0;
}
