/*
 * Tests which statuses are retried, and how Retry-After values in seconds or as HTTP dates become
 * waits against a fixed now. Also checks that backoff doubles from the first wait up to the
 * longest.
 */
#include "llm/retry.hpp"

#include <gtest/gtest.h>

namespace skivra::server::llm {
namespace {

using namespace std::chrono_literals;

TEST(Retry, WhichStatusesAreTriedAgain) {
  for (const unsigned status : {429u, 500u, 502u, 503u, 504u, 599u})
    EXPECT_TRUE(is_retryable_status(status)) << status;
  // 408 and 413 stay unretried like every other 4xx, and 600 lies just outside the 5xx range.
  for (const unsigned status : {200u, 400u, 401u, 403u, 404u, 408u, 413u, 422u, 600u}) {
    EXPECT_FALSE(is_retryable_status(status)) << status;
  }
}

TEST(Retry, RetryAfterInSecondsOrAsDate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  // The twenty-digit row overflows int64, so from_chars fails and the date parse rejects it too,
  // giving nothing rather than the one-year clamp.
  const struct {
    const char* header;
    std::optional<std::chrono::milliseconds> wait;
  } rows[] = {
      {"", std::nullopt},
      {"3", 3s},
      {" 0 ", 0s},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sun, 06 Nov 1994 08:40:00 GMT", 0s},  // already past
      {"Sun, 06 Nov 1994 08:50:07 GMT trailing", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header);
    EXPECT_EQ(retry_after_wait(row.header, now), row.wait);
  }
  // A value that fits but exceeds a year is clamped to one year of seconds.
  EXPECT_EQ(retry_after_wait("100000000", now), std::chrono::seconds(365LL * 24 * 3600));
}

TEST(Retry, BackoffDoublesUpToTheLongestWait) {
  // With 500ms doubling and a 3s cap, the waits are 500, 1000 and 2000, then 4000 clamped to 3000;
  // attempt 60 shows the loop stops at the cap.
  const RetryPolicy policy{.max_attempts = 10, .first_backoff = 500ms, .max_wait = 3s};
  EXPECT_EQ(backoff(policy, 1), 500ms);
  EXPECT_EQ(backoff(policy, 2), 1000ms);
  EXPECT_EQ(backoff(policy, 3), 2000ms);
  EXPECT_EQ(backoff(policy, 4), 3000ms);
  EXPECT_EQ(backoff(policy, 60), 3000ms);
}

}  // namespace
}  // namespace skivra::server::llm
