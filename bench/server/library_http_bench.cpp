// The library's list calls over HTTP: home feed and a folder's meetings in
// a workspace of 10,000 meetings, asked by 10 clients at once against an
// in-process server (2 I/O threads). Each request opens its own loopback
// connection. Prints p50/p99 per call. Not part of the tests.
//
//   library_http_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "crypto/secrets.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/meetings.hpp"
#include "testing/test_server.hpp"

namespace {

using namespace skivra::server;
using Clock = std::chrono::steady_clock;

// Each measurement sends 10 × 200 = 2,000 requests.
constexpr int kClients = 10;
constexpr int kRequestsPerClient = 200;

// `if constexpr` lets this single template also unwrap results that carry no value, which have
// nothing to return.
template <class T>
T must(store::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Every client asks `target` kRequestsPerClient times; prints p50 and p99.
void measure(const char* name, const testing::TestServer& server, const std::string& target,
             const testing::Headers& headers) {
  // Each client thread writes only to its own slot of these vectors, and they are read only after
  // all threads are joined, so no lock is needed.
  std::vector<std::vector<double>> per_client(kClients);
  std::vector<int> failures(kClients, 0);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const auto sent = Clock::now();
        const auto reply = server.client().get(target, headers);
        per_client[c].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        // Any nonzero `code()` counts as a failure; its time is still recorded among the others.
        if (reply.code() != 0) ++failures[c];
      }
    });
  }
  for (auto& client : clients) client.join();
  // Wall time from starting the first client to joining the last one, used for the request rate
  // (2,000 / seconds).
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> times;
  for (const auto& some : per_client) times.insert(times.end(), some.begin(), some.end());
  std::ranges::sort(times);
  // With 2,000 samples p50 is index 1,000 and p99 index 1,980.
  const auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
  };
  int failed = 0;
  for (int f : failures) failed += f;
  std::printf("%-44s %zu requests, %d clients  p50 %7.2f ms  p99 %7.2f ms  %6.0f req/s%s\n", name,
              times.size(), kClients, at(0.5), at(0.99),
              static_cast<double>(times.size()) / seconds, failed ? "  (some failed)" : "");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!crypto::init()) return 1;
  testing::TestServer server;
  const std::string session = server.sign_in("f@bench.example");
  // Opens the server's own database file beside it to add the bench data directly, for the user
  // that sign_in created.
  auto db = must(store::Database::open(server.data_dir() / "skivra.db", 1));
  const auto user = *must(store::Accounts(*db).user_by_email("f@bench.example"));
  const store::Caller me{user.id, user.default_workspace_id};
  store::Meetings meetings(*db);
  store::Folders folders(*db);
  const std::int64_t now = server.now();
  const auto shared = must(folders.create(me, {"workspace", ""}, "Shared", "{}", now));
  const auto start = Clock::now();
  for (int i = 0; i < 10000; ++i) {
    const auto m = must(meetings.create(
        me, {.title = "Meeting " + std::to_string(i), .duration_ms = 1'800'000, .payed = true},
        now - 10000 * 60 + i * 60));
    // Every tenth meeting goes into Shared, giving it 1,000.
    if (i % 10 == 0) must(folders.add_meeting(me, m.token, shared.token, now));
  }
  std::printf("10,000 meetings (1,000 in one shared folder) made in %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());

  const auto headers = testing::bearer(session);
  measure("GET /api/audio/home-feed (10)", server, "/api/audio/home-feed", headers);
  measure("GET /api/audio/home-feed, offset 5,000", server,
          "/api/audio/home-feed?limit=10&offset=5000", headers);
  measure("GET /api/folder/audio/list (20 of 1,000)", server,
          "/api/folder/audio/list?folder_scope=workspace&folder_token=" + shared.token, headers);
  measure("GET /api/folder/list (shared space)", server, "/api/folder/list?folder_scope=workspace",
          headers);
  return 0;
}
