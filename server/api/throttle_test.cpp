/*
 * Drives Backoff and RateLimit with explicit timestamps. The tests check wait growth and its cap,
 * forgetting of quiet keys, separation of keys, the bound on stored keys, and token-bucket debt
 * and refunds.
 */
#include "api/throttle.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;

TEST(Backoff, WaitsGrowAfterTheFreeFailuresUpToTheirLimit) {
  Backoff backoff(BackoffRule{.free_failures = 3,
                              .first_wait_ms = 1000,
                              .max_wait_ms = 8000,
                              .forget_after_ms = 60 * kMinute});
  std::int64_t now = 1'000'000;
  // With three free failures, failures four to eight wait 1000, 2000, 4000, then 8000 twice at the
  // cap. The clock advances by each wait, so every try starts unblocked.
  const std::int64_t expected_waits[] = {0, 0, 0, 1000, 2000, 4000, 8000, 8000};
  for (std::int64_t expected : expected_waits) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(backoff.wait_ms("ann", now), 0);
    backoff.failed("ann", now);
    EXPECT_EQ(backoff.wait_ms("ann", now), expected);
    EXPECT_EQ(backoff.wait_ms("bob", now), 0);  // keys are separate
    now += expected;
  }
  // One millisecond before the last block ends, 1 ms remains.
  EXPECT_EQ(backoff.wait_ms("ann", now - 1), 1);
  backoff.succeeded("ann");
  EXPECT_EQ(backoff.wait_ms("ann", now), 0);
  backoff.failed("ann", now);
  // succeeded() erased the entry, so this failure is the first again and is free.
  EXPECT_EQ(backoff.wait_ms("ann", now), 0);  // counting starts again
}

TEST(Backoff, AQuietKeyIsForgotten) {
  Backoff backoff(BackoffRule{.free_failures = 1,
                              .first_wait_ms = 1000,
                              .max_wait_ms = 60 * kMinute,
                              .forget_after_ms = 10 * kMinute});
  backoff.failed("k", 0);
  backoff.failed("k", 0);
  EXPECT_EQ(backoff.wait_ms("k", 0), 1000);
  // This is 1 ms short of forget_after_ms after the last failure, so the count goes on and the
  // second over-free failure waits 2000 ms.
  backoff.failed("k", 10 * kMinute - 1);
  EXPECT_EQ(backoff.wait_ms("k", 10 * kMinute - 1), 2000);  // still remembered
  // After ten quiet minutes with no block left, the entry resets and this counts as a free first
  // failure.
  backoff.failed("k", 20 * kMinute);
  EXPECT_EQ(backoff.wait_ms("k", 20 * kMinute), 0);  // a fresh first failure
}

TEST(Backoff, ManyKeysStayBoundedAndTheNewestAreKept) {
  Backoff backoff(BackoffRule{.free_failures = 0,
                              .first_wait_ms = 1000,
                              .max_wait_ms = 1000,
                              .forget_after_ms = 60 * kMinute},
                  64);
  for (int i = 0; i < 1000; ++i) backoff.failed("key-" + std::to_string(i), i);
  EXPECT_GT(backoff.wait_ms("key-999", 999), 0);
  // With room for 64 keys, each insert at a full map evicts the oldest eighth, so key-0 went early
  // and reads as never failed.
  EXPECT_EQ(backoff.wait_ms("key-0", 999), 0);  // the oldest made room
}

TEST(RateLimit, ABucketEmptiesRefillsAndMayGoIntoDebt) {
  RateLimit limit(RateRule{.capacity = 10, .period_ms = 10 * 1000});  // one a second
  for (int i = 0; i < 10; ++i) ASSERT_EQ(limit.take("a", 1, 0), 0) << i;
  // Ten tokens were spent at time 0, and one token refills after 1000 ms.
  EXPECT_EQ(limit.take("a", 1, 0), 1000);
  EXPECT_EQ(limit.take("b", 1, 0), 0);  // keys are separate
  // At 999 ms, 0.999 tokens have refilled; the 0.001 still missing rounds up to 1 ms.
  EXPECT_EQ(limit.take("a", 1, 999), 1);
  EXPECT_EQ(limit.take("a", 1, 1000), 0);
  EXPECT_EQ(limit.take("a", 1, 1000), 1000);

  // A large request passes on a non-empty bucket and leaves a debt.
  EXPECT_EQ(limit.take("c", 25, 0), 0);
  // The bucket went from 10 to -15, so 16 tokens are missing, which takes 16000 ms.
  EXPECT_EQ(limit.take("c", 1, 0), 16000);
  EXPECT_EQ(limit.take("c", 1, 15999), 1);
  EXPECT_EQ(limit.take("c", 1, 16000), 0);

  limit.refund("a", 1);
  // The refund returns the token the last take at 1000 ms found missing, so this take passes.
  EXPECT_EQ(limit.take("a", 1, 1000), 0);
}

TEST(RateLimit, ManyKeysStayBounded) {
  RateLimit limit(RateRule{.capacity = 1, .period_ms = kMinute}, 32);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limit.take("key-" + std::to_string(i), 1, i), 0);
  // key-999 is still stored after its first take spent its only token, so a second take at the
  // same time must wait.
  EXPECT_GT(limit.take("key-999", 1, 999), 0);
}

}  // namespace
}  // namespace skivra::server::api
