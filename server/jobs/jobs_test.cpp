/*
 * Tests of store::Jobs through the Queue interface, and of Runner on top of it. JobsTest gives
 * each test a fresh database in a random temporary directory and passes explicit times, so lease
 * expiry and back-off are checked by choosing `now` rather than by waiting. RunnerTest reuses that
 * store but drives a real Runner with the wall clock and short leases and polls, and waits for
 * outcomes by polling the job's state. A Runner refers to the queue it was given, so it is
 * destroyed first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "jobs/queue.hpp"
#include "jobs/runner.hpp"
#include "store/database.hpp"
#include "store/jobs.hpp"

namespace skivra::server::jobs {
namespace {

// Every time in JobsTest is an offset from this fixed base, so no test depends on the real clock.
constexpr std::int64_t kStart = 1'781'524'800'000;  // 2026-06-15T12:00:00Z
// A claim at `now` holds the job until `now + kLease`. The first claim that sees the lease as run
// out is the one at exactly that time.
constexpr std::int64_t kLease = 10'000;
// The kinds every JobsTest claim asks for, matching the default kind of enqueue().
const std::vector<std::string> kKinds = {"convert"};

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-jobs-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    auto opened = store::Database::open(dir_ / "jobs.db", 4);
    ASSERT_TRUE(opened) << opened.error();
    // queue_ refers to the database, so the database is created first here and TearDown destroys
    // them in reverse order.
    database_ = std::move(*opened);
    queue_ = std::make_unique<store::Jobs>(*database_);
  }
  void TearDown() override {
    queue_.reset();
    database_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Unwraps both the Result and the optional, so reading a job that does not exist ends the test
  // instead of returning an empty Job.
  Job job(std::int64_t id) { return queue_->get(id).value().value(); }
  std::int64_t enqueue(EnqueueOptions options = {}, std::string kind = "convert") {
    // Every job is enqueued at kStart, so it becomes due at kStart plus the delay in its options.
    return queue_->enqueue(kind, R"({"file":"a.wav"})", options, kStart).value();
  }
  std::optional<Job> claim(std::string_view worker, std::int64_t now) {
    return queue_->claim(worker, kKinds, now, kLease).value();
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::Database> database_;
  std::unique_ptr<store::Jobs> queue_;
};

// Traced with a 1000 ms first delay and a 5000 ms cap: attempt 1 gives 1000, attempt 2 gives 2000,
// attempt 3 gives 4000, and attempt 4 would give 8000 but is cut to 5000.
TEST(RetryDelay, DoublesFromTheFirstDelayUpToTheCap) {
  const EnqueueOptions options{.retry_delay_ms = 1000, .max_retry_delay_ms = 5000};
  const std::int64_t expected[] = {1000, 2000, 4000, 5000, 5000};
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(retry_delay_ms(options, attempt), expected[attempt - 1]) << attempt;
  }
  // Attempt 1000 still yields the cap, because the doubling stops as soon as the delay reaches it
  // and so cannot overflow.
  EXPECT_EQ(retry_delay_ms({.retry_delay_ms = 1000, .max_retry_delay_ms = 3600000}, 1000), 3600000);
}

TEST_F(JobsTest, AJobRunsOnceToDoneWithItsPayloadAndProgress) {
  const auto id = enqueue();
  const Job queued = job(id);
  EXPECT_EQ(queued.state, State::kQueued);
  EXPECT_EQ(queued.payload, R"({"file":"a.wav"})");
  EXPECT_EQ(queued.attempts, 0);

  EXPECT_FALSE(queue_->claim("w1", {"other"}, kStart, kLease).value());  // only its kinds
  const auto claimed = claim("w1", kStart);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, id);
  EXPECT_EQ(claimed->state, State::kRunning);
  EXPECT_EQ(claimed->attempts, 1);
  // w1's lease runs until kStart + kLease, so a claim one millisecond later finds nothing.
  EXPECT_FALSE(claim("w2", kStart + 1));  // held by w1

  // Progress 140 is stored as 100, -5 as 0, and no progress leaves the stored value alone, as the
  // next checks show.
  const Lease lease = queue_->renew(id, "w1", 140, kStart + 5, kLease).value();
  EXPECT_TRUE(lease.held);
  EXPECT_FALSE(lease.cancel_requested);
  EXPECT_EQ(job(id).progress, 100);  // clamped
  EXPECT_TRUE(queue_->renew(id, "w1", -5, kStart + 6, kLease).value().held);
  EXPECT_EQ(job(id).progress, 0);
  EXPECT_TRUE(queue_->renew(id, "w1", std::nullopt, kStart + 7, kLease).value().held);
  EXPECT_EQ(job(id).progress, 0);
  // Another worker's renewal is not honoured while w1 holds the lease.
  EXPECT_FALSE(queue_->renew(id, "w2", 50, kStart + 7, kLease).value().held);
  EXPECT_FALSE(queue_->complete(id, "w2", kStart + 8).value());  // not w2's

  EXPECT_TRUE(queue_->complete(id, "w1", kStart + 9).value());
  const Job done = job(id);
  EXPECT_EQ(done.state, State::kDone);
  EXPECT_EQ(done.progress, 100);
  // The finish time is the `now` passed to complete.
  EXPECT_EQ(done.finished_at_ms, kStart + 9);
  EXPECT_FALSE(queue_->complete(id, "w1", kStart + 10).value());  // once
  // Even far past any lease, a finished job is never claimed again.
  EXPECT_FALSE(claim("w1", kStart + 100 * kLease));
  EXPECT_FALSE(queue_->cancel(id, kStart + 11).value());
  // An unknown id gives an empty optional, not an error.
  EXPECT_FALSE(queue_->get(id + 1).value());
}

// Traced: the first run fails at kStart and is due at kStart + 1000. The second fails then and
// waits 2000 ms, to kStart + 3000. The third reaches the limit of 3 and fails for good, with
// finish time kStart + 3000.
TEST_F(JobsTest, FailedRunsAreRetriedAfterABackOffThenFailWithTheLastReason) {
  const auto id = enqueue({.max_attempts = 3, .retry_delay_ms = 1000});
  std::int64_t now = kStart;
  const struct {
    const char* reason;
    State state;
    std::int64_t retry_after;  // from the failure
  } runs[] = {{"disk full", State::kQueued, 1000},
              {"still full", State::kQueued, 2000},
              {"gave up", State::kFailed, 0}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.reason);
    ASSERT_TRUE(claim("w1", now));
    ASSERT_TRUE(queue_->fail(id, "w1", r.reason, now).value());
    const Job failed = job(id);
    EXPECT_EQ(failed.state, r.state);
    EXPECT_EQ(failed.error, r.reason);
    if (r.state == State::kQueued) {
      EXPECT_EQ(failed.run_after_ms, now + r.retry_after);
      // One millisecond before the back-off ends, the job is still not claimable.
      EXPECT_FALSE(claim("w1", now + r.retry_after - 1));  // not before the back-off
      now += r.retry_after;
    }
  }
  EXPECT_EQ(job(id).attempts, 3);
  EXPECT_EQ(job(id).finished_at_ms, now);
  EXPECT_FALSE(claim("w1", now + 3600 * 1000));
  // A job that has failed for good takes no further outcome.
  EXPECT_FALSE(queue_->fail(id, "w1", "again", now).value());
}

TEST_F(JobsTest, AnExpiredLeaseLetsAnotherWorkerTakeTheJobAndTheOldOneLosesIt) {
  const auto id = enqueue({.max_attempts = 2});
  // The worker "dead" claims the job and never reports again.
  ASSERT_TRUE(claim("dead", kStart));
  EXPECT_FALSE(claim("w2", kStart + kLease - 1));
  // The claim counts as attempt 2 of 2.
  const auto retaken = claim("w2", kStart + kLease);
  ASSERT_TRUE(retaken);
  EXPECT_EQ(retaken->attempts, 2);
  // The first worker comes back too late: nothing it reports counts.
  EXPECT_FALSE(queue_->renew(id, "dead", 50, kStart + kLease + 1, kLease).value().held);
  EXPECT_FALSE(queue_->fail(id, "dead", "late", kStart + kLease + 1).value());
  EXPECT_FALSE(queue_->complete(id, "dead", kStart + kLease + 1).value());
  EXPECT_EQ(job(id).state, State::kRunning);
  // The last attempt's worker vanishes too: the job fails instead of running forever.
  EXPECT_FALSE(claim("w3", kStart + 2 * kLease + 1));
  const Job lost = job(id);
  EXPECT_EQ(lost.state, State::kFailed);
  EXPECT_EQ(lost.error, "the worker stopped before the job finished");
}

// A queued job is cancelled at once. A running one keeps running until its worker learns of the
// request through renew and reports cancelled().
TEST_F(JobsTest, CancellationEndsQueuedJobsAtOnceAndRunningOnesThroughTheirWorker) {
  const auto queued = enqueue();
  EXPECT_TRUE(queue_->cancel(queued, kStart).value());
  EXPECT_EQ(job(queued).state, State::kCancelled);
  EXPECT_FALSE(claim("w1", kStart + 1));

  const auto running = enqueue();
  ASSERT_TRUE(claim("w1", kStart));
  EXPECT_TRUE(queue_->cancel(running, kStart + 1).value());
  EXPECT_EQ(job(running).state, State::kRunning);
  EXPECT_TRUE(queue_->renew(running, "w1", 10, kStart + 2, kLease).value().cancel_requested);
  EXPECT_TRUE(queue_->cancelled(running, "w1", kStart + 3).value());
  EXPECT_EQ(job(running).state, State::kCancelled);

  // A cancelled job whose worker vanished is not run again.
  const auto orphan = enqueue();
  ASSERT_TRUE(claim("gone", kStart));
  EXPECT_TRUE(queue_->cancel(orphan, kStart + 1).value());
  // The orphan's lease has run out, but because cancellation was asked for, the claim does not
  // start it again and it ends cancelled.
  EXPECT_FALSE(claim("w2", kStart + kLease + 1));
  EXPECT_EQ(job(orphan).state, State::kCancelled);
}

// With max_attempts 1, only the uncounted release lets w2 still take the job: attempts goes back
// to 0.
TEST_F(JobsTest, AReleasedRunIsNotCounted) {
  const auto id = enqueue({.max_attempts = 1});
  ASSERT_TRUE(claim("w1", kStart));
  EXPECT_TRUE(queue_->release(id, "w1").value());
  EXPECT_EQ(job(id).state, State::kQueued);
  EXPECT_EQ(job(id).attempts, 0);
  EXPECT_TRUE(claim("w2", kStart + 1));
}

// Forty jobs, four threads, and every claim at the same `now`. Each thread claims until nothing is
// left. The multiset keeps duplicates, so 40 entries with 40 distinct ids means each job was taken
// exactly once.
TEST_F(JobsTest, ConcurrentClaimersNeverTakeTheSameJob) {
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) enqueue();
  std::mutex mutex;
  std::multiset<std::int64_t> taken;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, worker = "w" + std::to_string(w)] {
      // A separate store per thread, as separate processes would have.
      store::Jobs queue(*database_);
      while (true) {
        auto job = queue.claim(worker, kKinds, kStart, kLease);
        // An ASSERT inside the lambda only returns from that thread's loop.
        ASSERT_TRUE(job) << job.error();
        if (!*job) return;
        std::lock_guard lock(mutex);
        taken.insert((*job)->id);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<std::int64_t>(taken.begin(), taken.end()).size(),
            static_cast<std::size_t>(kJobs));
}

// The runner against the real store, with short leases and polls.
class RunnerTest : public JobsTest {
 protected:
  // The workers go before the queue they use.
  void TearDown() override {
    // The runner's threads call into queue_, so they are stopped and joined before the queue and
    // database go.
    runner_.reset();
    JobsTest::TearDown();
  }
  Runner& runner(int workers = 2) {
    // A 300 ms lease is renewed by the keeper every 100 ms, and idle workers poll every 20 ms. The
    // clock is the real one, because leases must actually pass while the handlers sleep.
    runner_ = std::make_unique<Runner>(
        *queue_, RunnerOptions{.workers = workers, .lease_ms = 300, .poll_ms = 20},
        [] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
        },
        log_);
    return *runner_;
  }
  // Waits (at most 10 s) until the job has ended.
  Job ended(std::int64_t id) {
    // Checks every 10 ms, about 10 s in all. If the job is still not ended, the last read is
    // returned so the caller's state check fails.
    for (int i = 0; i < 1000; ++i) {
      Job current = job(id);
      if (current.state != State::kQueued && current.state != State::kRunning) return current;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return job(id);
  }

  // The logger is given a callable that does nothing with each line.
  Logger log_{[](std::string_view) {}};
  std::unique_ptr<Runner> runner_;
};

TEST_F(RunnerTest, HandlersRunOffTheCallingThreadAndOutcomesAreRecorded) {
  Runner& jobs = runner();
  const auto caller = std::this_thread::get_id();
  std::atomic<int> flaky_runs = 0;
  std::atomic<bool> on_caller_thread = false;
  jobs.handle("convert", [&](const Job& job, Context& context) -> std::expected<void, std::string> {
    // Kept as a sticky OR, so a single run on the calling thread is still remembered afterwards.
    on_caller_thread = on_caller_thread || std::this_thread::get_id() == caller;
    context.progress(50);
    // The first flaky run makes the counter 1 and fails. The second makes it 2 and succeeds, after
    // the 10 ms back-off.
    if (job.payload == "flaky" && ++flaky_runs < 2) return std::unexpected("first run fails");
    if (job.payload == "broken") throw std::runtime_error("bad input");
    return {};
  });
  jobs.start();
  const auto plain = jobs.enqueue("convert", "plain").value();
  const auto flaky = jobs.enqueue("convert", "flaky", {.retry_delay_ms = 10}).value();
  const auto broken = jobs.enqueue("convert", "broken", {.max_attempts = 1}).value();
  EXPECT_EQ(ended(plain).state, State::kDone);
  const Job retried = ended(flaky);
  EXPECT_EQ(retried.state, State::kDone);
  EXPECT_EQ(retried.attempts, 2);
  const Job failed = ended(broken);
  EXPECT_EQ(failed.state, State::kFailed);
  // The runner prefixes the exception's message. With one attempt allowed, the job fails at once.
  EXPECT_EQ(failed.error, "the handler threw: bad input");
  EXPECT_FALSE(on_caller_thread);
}

TEST_F(RunnerTest, LeasesAreKeptForLongJobsAndCancellationReachesTheHandler) {
  Runner& jobs = runner(1);
  std::atomic<bool> started = false;
  jobs.handle("convert", [&](const Job& job, Context& context) -> std::expected<void, std::string> {
    started = true;
    if (job.payload == "long") {
      // Longer than three leases, without reporting progress.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      return {};
    }
    // Up to 5 s of checks. The keeper's next renewal, within about 100 ms, brings the cancellation
    // into the context.
    for (int i = 0; i < 500 && !context.should_stop(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected("stopped");
  });
  jobs.start();
  const auto long_job = jobs.enqueue("convert", "long").value();
  const Job finished = ended(long_job);
  EXPECT_EQ(finished.state, State::kDone);
  EXPECT_EQ(finished.attempts, 1);  // never taken again meanwhile

  started = false;
  const auto endless = jobs.enqueue("convert", "endless").value();
  // Waits for the handler to start, so the cancellation reaches a running job rather than a queued
  // one.
  for (int i = 0; i < 500 && !started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(queue_->cancel(endless, jobs.now_ms()).value());
  EXPECT_EQ(ended(endless).state, State::kCancelled);
}

TEST_F(RunnerTest, StoppingGivesRunningJobsBackUncounted) {
  Runner& jobs = runner(1);
  std::atomic<bool> started = false;
  jobs.handle("convert", [&](const Job&, Context& context) -> std::expected<void, std::string> {
    started = true;
    while (!context.should_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::unexpected("stopping");
  });
  jobs.start();
  const auto id = jobs.enqueue("convert", "x").value();
  for (int i = 0; i < 500 && !started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(started);
  // stop() makes should_stop() true. The handler returns a reason, and because no cancellation was
  // asked for, run() releases the job instead of failing it.
  jobs.stop();
  const Job given_back = job(id);
  EXPECT_EQ(given_back.state, State::kQueued);
  EXPECT_EQ(given_back.attempts, 0);
}

}  // namespace
}  // namespace skivra::server::jobs
