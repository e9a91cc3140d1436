// A process that runs one job of the test kind "count" with the server's
// runner and SQLite queue, for the test that kills it mid-job. Usage:
//   jobs_test_worker DATABASE OUTPUT JOB_ID
// The handler reports progress in 20 steps of 50 ms, then appends
// "ran JOB_ID" to OUTPUT; the process exits 0 once the job has ended.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "jobs/runner.hpp"
#include "store/database.hpp"
#include "store/jobs.hpp"

int main(int argc, char** argv) {
  using namespace skivra::server;
  if (argc != 4) {
    std::fputs("usage: jobs_test_worker DATABASE OUTPUT JOB_ID\n", stderr);
    return 2;
  }
  const std::string output = argv[2];
  const std::int64_t id = std::stoll(argv[3]);
  auto database = store::Database::open(argv[1], 2);
  if (!database) {
    std::fprintf(stderr, "%s\n", database.error().c_str());
    return 1;
  }
  store::Jobs queue(**database);
  Logger log;
  jobs::Runner runner(
      queue, jobs::RunnerOptions{.workers = 1, .lease_ms = 400, .poll_ms = 20},
      [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      log);
  runner.handle(
      "count",
      [&output](const jobs::Job& job, jobs::Context& context) -> std::expected<void, std::string> {
        for (int step = 1; step <= 20; ++step) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (!context.progress(step * 5)) return std::unexpected("stopped");
        }
        std::ofstream(output, std::ios::app) << "ran " << job.id << "\n";
        return {};
      });
  runner.start();
  for (int i = 0; i < 600; ++i) {  // 30 s at most
    auto job = queue.get(id);
    if (job && *job && (*job)->state != jobs::State::kQueued &&
        (*job)->state != jobs::State::kRunning) {
      runner.stop();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}
