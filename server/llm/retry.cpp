/*
 * Decides which HTTP statuses are worth another request and how long to wait before it.
 * retry_after_wait turns a Retry-After header into a wait, either from delta-seconds or from an
 * HTTP date measured against the given now. backoff gives a wait that doubles from first_backoff
 * up to max_wait for when the service named none.
 */
#include "llm/retry.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

namespace skivra::server::llm {
namespace {

// Accepts only the fixed date form ending in a literal GMT; trailing text makes the value
// unreadable. The copy supplies the NUL-terminated string strptime needs, and timegm reads the
// fields as UTC.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
  std::tm parts{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

}  // namespace

bool is_retryable_status(unsigned status) {
  return status == 429 || (status >= 500 && status <= 599);
}

std::optional<std::chrono::milliseconds> retry_after_wait(
    std::string_view header, std::chrono::system_clock::time_point now) {
  while (header.starts_with(' ')) header.remove_prefix(1);
  while (header.ends_with(' ')) header.remove_suffix(1);
  if (header.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), seconds);
  // Only a number spanning the whole header is delta-seconds: "1.5" stops at the dot and falls
  // through to the date parse, which also fails. A value too large for int64 makes from_chars fail
  // the same way.
  if (error == std::errc() && end == header.data() + header.size()) {
    if (seconds < 0) return std::nullopt;
    // Far beyond any wait we accept; kept from overflowing.
    return std::chrono::seconds(std::min<std::int64_t>(seconds, 365LL * 24 * 3600));
  }
  const auto date = http_date(header);
  if (!date) return std::nullopt;
  // A date already past gives zero rather than a negative wait.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(*date - now));
}

std::chrono::milliseconds backoff(const RetryPolicy& policy, int attempt) {
  auto wait = policy.first_backoff;
  // Doubling stops once the cap is reached, so a large attempt cannot overflow; with 1s and a 60s
  // cap, attempt 7 doubles six times to 64s and is clamped to 60s.
  for (int i = 1; i < attempt && wait < policy.max_wait; ++i) wait *= 2;
  return std::min(wait, policy.max_wait);
}

}  // namespace skivra::server::llm
