/*
 * Tests the pool's admission rules with a single worker held busy by a Gate, so exactly which jobs
 * wait and which run is known. The cases are refusal at capacity, dropping unwanted jobs, stop
 * dropping waiting work while the running job ends, per-owner shares, and finished running only
 * once the place is free. Results from the worker thread are awaited with eventually, which spins
 * with yield for up to ten seconds.
 */
#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace skivra::server::http {
namespace {

// Waits (at most 10 s) for `done`; false when it never came.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A job that holds its worker until released.
struct Gate {
  std::promise<void> started;
  std::promise<void> release;
  // Built from release in declaration order, so release must stay declared before it. The
  // shared_future lets run wait while the test sets the promise from its own thread.
  std::shared_future<void> released = release.get_future().share();

  WorkerPool::Job job() {
    return {.run =
                [this] {
                  started.set_value();
                  released.wait();
                },
            .wanted = {},
            .dropped = {},
            .finished = {},
            .owner = {}};
  }
};

TEST(WorkerPool, RefusesBeyondItsCapacityAndTakesWorkAgainWhenThereIsRoom) {
  WorkerPool pool(1, 3);  // one running, two waiting
  Gate gate;
  std::atomic<int> ran = 0;
  auto counted = [&] {
    return WorkerPool::Job{
        .run = [&] { ++ran; }, .wanted = {}, .dropped = {}, .finished = {}, .owner = {}};
  };
  ASSERT_TRUE(pool.try_post(gate.job()));
  // Waiting for started ensures the gated job has left the queue and is running. Then two more
  // jobs fill the capacity of 3 and the third is refused.
  gate.started.get_future().wait();
  EXPECT_TRUE(pool.try_post(counted()));
  EXPECT_TRUE(pool.try_post(counted()));
  EXPECT_FALSE(pool.try_post(counted()));
  gate.release.set_value();
  ASSERT_TRUE(eventually([&] { return ran == 2; }));
  EXPECT_TRUE(pool.try_post(counted()));
  ASSERT_TRUE(eventually([&] { return ran == 3; }));
  pool.stop();
  // stop found the queue empty, so nothing was counted as dropped.
  EXPECT_EQ(pool.dropped(), 0u);
  EXPECT_FALSE(pool.try_post(counted()));  // stopped
}

TEST(WorkerPool, WorkNoLongerWantedIsDroppedUnrun) {
  WorkerPool pool(1, 8);
  Gate gate;
  std::atomic<int> ran = 0;
  std::atomic<int> dropped = 0;
  ASSERT_TRUE(pool.try_post(gate.job()));
  // Wanted false, true, false: one job runs and two reach their dropped function, and the pool's
  // own count must agree.
  for (const bool wanted : {false, true, false}) {
    ASSERT_TRUE(pool.try_post({.run = [&] { ++ran; },
                               .wanted = [wanted] { return wanted; },
                               .dropped = [&] { ++dropped; },
                               .finished = {},
                               .owner = {}}));
  }
  gate.release.set_value();
  ASSERT_TRUE(eventually([&] { return ran + dropped == 3; }));
  pool.stop();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 2);
  EXPECT_EQ(pool.dropped(), 2u);
}

TEST(WorkerPool, StopDropsWaitingWorkAndWaitsForTheRunningJob) {
  WorkerPool pool(1, 100);
  Gate gate;
  std::atomic<bool> running_job_finished = false;
  std::atomic<int> ran = 0;
  std::atomic<int> dropped = 0;
  ASSERT_TRUE(pool.try_post({.run =
                                 [&] {
                                   gate.started.set_value();
                                   gate.released.wait();
                                   running_job_finished = true;
                                 },
                             .wanted = {},
                             .dropped = {},
                             .finished = {},
                             .owner = {}}));
  gate.started.get_future().wait();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.try_post({.run = [&] { ++ran; },
                               .wanted = {},
                               .dropped = [&] { ++dropped; },
                               .finished = {},
                               .owner = {}}));
  }
  // stop is called from another thread because it blocks joining the worker that the gate still
  // holds.
  std::thread stopper([&] { pool.stop(); });
  // stop() has taken the waiting jobs before the running one may end.
  EXPECT_TRUE(eventually([&] { return pool.dropped() == 50; }));
  gate.release.set_value();
  stopper.join();
  EXPECT_TRUE(running_job_finished);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dropped, 50);
}

TEST(WorkerPool, OneOwnerHoldsOnlyItsShareAndGetsItBackWhateverTheOutcome) {
  WorkerPool pool(1, 5, 2);
  Gate gate;
  std::atomic<int> ran = 0;
  std::atomic<int> dropped = 0;
  auto from = [&](std::string owner, bool wanted = true) {
    return WorkerPool::Job{.run = [&] { ++ran; },
                           .wanted = [wanted] { return wanted; },
                           .dropped = [&] { ++dropped; },
                           .finished = {},
                           .owner = std::move(owner)};
  };
  auto gated = gate.job();
  gated.owner = "10.0.0.1";
  ASSERT_TRUE(pool.try_post(std::move(gated)));
  gate.started.get_future().wait();
  // The running job counts against its owner too.
  EXPECT_TRUE(pool.try_post(from("10.0.0.1", false)));
  EXPECT_FALSE(pool.try_post(from("10.0.0.1")));
  EXPECT_TRUE(pool.try_post(from("10.0.0.2")));
  EXPECT_TRUE(pool.try_post(from("10.0.0.2")));
  EXPECT_FALSE(pool.try_post(from("10.0.0.2")));
  EXPECT_TRUE(pool.try_post(from("")));           // no owner: only the capacity applies
  EXPECT_FALSE(pool.try_post(from("10.0.0.3")));  // full
  gate.release.set_value();
  ASSERT_TRUE(eventually([&] { return ran + dropped == 4; }));
  EXPECT_EQ(dropped, 1);
  // Run and dropped jobs alike gave their places back.
  Gate second;
  auto held = second.job();
  held.owner = "10.0.0.1";
  ASSERT_TRUE(pool.try_post(std::move(held)));
  second.started.get_future().wait();
  EXPECT_TRUE(pool.try_post(from("10.0.0.1")));
  EXPECT_FALSE(pool.try_post(from("10.0.0.1")));
  std::thread stopper([&] { pool.stop(); });
  EXPECT_TRUE(eventually([&] { return pool.dropped() == 2; }));
  second.release.set_value();
  stopper.join();
}

TEST(WorkerPool, AJobFinishesOnlyOnceItsPlaceIsFree) {
  // The requester is answered from `finished`; asking again straight away
  // must find its place free, however the job ended.
  WorkerPool pool(1, 4, 1);
  for (const bool wanted : {true, false}) {
    const std::string owner = wanted ? "10.0.0.1" : "10.0.0.2";
    std::promise<bool> place_free;
    auto again = [&] {
      return WorkerPool::Job{
          .run = [] {}, .wanted = {}, .dropped = {}, .finished = {}, .owner = owner};
    };
    ASSERT_TRUE(pool.try_post({.run = [] {},
                               .wanted = [wanted] { return wanted; },
                               .dropped = {},
                               .finished = [&] { place_free.set_value(pool.try_post(again())); },
                               .owner = owner}));
    // get blocks until finished has run on the worker thread.
    EXPECT_TRUE(place_free.get_future().get()) << (wanted ? "run" : "dropped");
  }
}

}  // namespace
}  // namespace skivra::server::http
