// A process running a job is killed with SIGKILL; the next process takes the
// job again once its lease has run out and finishes it, exactly once.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "store/database.hpp"
#include "store/jobs.hpp"
#include "testing/server_process.hpp"

namespace skivra::server::jobs {
namespace {

// Wall-clock milliseconds since the epoch, the same clock the worker processes give their runners,
// so the times this process passes to enqueue and the leases the workers write compare on one
// scale.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(JobsAcrossProcesses, AJobOfAKilledProcessFinishesOnceAfterARestart) {
  // A random suffix gives each run its own directory and database, so runs at the same time never
  // share a queue.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("skivra-jobs-exe-test-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  const auto db_file = dir / "jobs.db";
  const auto output = dir / "ran.txt";
  auto database = store::Database::open(db_file, 1);
  ASSERT_TRUE(database) << database.error();
  store::Jobs queue(**database);
  // Three attempts leave room for the second process's run. Reclaiming a job whose lease has run
  // out counts as a new attempt.
  const auto id = queue.enqueue("count", "{}", {.max_attempts = 3}, now_ms()).value();
  const std::vector<std::string> args = {db_file.string(), output.string(), std::to_string(id)};

  const auto first = testing::spawn_server(SKIVRA_JOBS_TEST_WORKER, args, dir / "first.log");
  int progress = 0;
  // Polls every 10 ms, for about 10 s at most, until the first worker has reported 30%. That is 6
  // of its handler's 20 steps of 5%, so the kill lands mid-job, well before the output is written.
  for (int i = 0; i < 1000 && progress < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    progress = queue.get(id).value().value().progress;
  }
  ASSERT_GE(progress, 30) << testing::read_file(dir / "first.log");
  ::kill(first.pid, SIGKILL);
  int status = 0;
  ::waitpid(first.pid, &status, 0);
  // Confirms that the process died of the signal rather than exiting, so the job cannot have
  // recorded any outcome.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The store still shows the job running under the dead worker's lease. Nothing has been written,
  // because the handler appends to the output only after its last step.
  const Job killed = queue.get(id).value().value();
  EXPECT_EQ(killed.state, State::kRunning);
  EXPECT_LT(killed.progress, 100);
  EXPECT_FALSE(std::filesystem::exists(output));

  // This process can claim the job only once the first worker's 400 ms lease has run out. It exits
  // 0 only after the job has reached an ended state.
  const auto second = testing::spawn_server(SKIVRA_JOBS_TEST_WORKER, args, dir / "second.log");
  EXPECT_EQ(testing::wait_exit(second.pid, std::chrono::seconds(30)), 0)
      << testing::read_file(dir / "second.log");
  const Job finished = queue.get(id).value().value();
  EXPECT_EQ(finished.state, State::kDone);
  // Two attempts: the killed run and this one.
  EXPECT_EQ(finished.attempts, 2);
  // Exactly one line: the handler ran to its end once, not in both processes.
  EXPECT_EQ(testing::read_file(output), "ran " + std::to_string(id) + "\n");

  // The database is closed before its directory is removed.
  database->reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace skivra::server::jobs
