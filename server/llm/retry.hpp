#pragma once
// When to ask a busy or failing service again, and how long to wait first.

#include <chrono>
#include <optional>
#include <string_view>

namespace skivra::server::llm {

struct RetryPolicy {
  int max_attempts = 4;  // requests in all, the first included
  std::chrono::milliseconds first_backoff = std::chrono::seconds(1);  // doubles each time
  // The longest wait between two attempts. A service that asks for more
  // (Retry-After) is not asked again: the caller gets the failure at once.
  std::chrono::milliseconds max_wait = std::chrono::seconds(60);
};

// 429 (too many requests) and the 5xx statuses; other 4xx mean the request
// itself is wrong and would fail again.
bool is_retryable_status(unsigned status);

// A Retry-After header's wait: delta-seconds or an HTTP date (relative to
// `now`); nothing for an empty or unreadable value.
std::optional<std::chrono::milliseconds> retry_after_wait(
    std::string_view header, std::chrono::system_clock::time_point now);

// The wait before attempt `attempt` + 1 when the service named none.
std::chrono::milliseconds backoff(const RetryPolicy& policy, int attempt);

}  // namespace skivra::server::llm
