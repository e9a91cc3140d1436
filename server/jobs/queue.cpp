/*
 * Job state names, and the back-off between failed runs, which doubles from the first delay up to
 * the cap.
 */
#include "jobs/queue.hpp"

#include <algorithm>

namespace skivra::server::jobs {

std::string_view state_name(State state) {
  switch (state) {
    case State::kQueued:
      return "queued";
    case State::kRunning:
      return "running";
    case State::kDone:
      return "done";
    case State::kFailed:
      return "failed";
    case State::kCancelled:
      return "cancelled";
  }
  // Reached only for a value outside the enumerators.
  return "queued";
}

std::int64_t retry_delay_ms(const EnqueueOptions& options, int attempt) {
  std::int64_t delay = std::max<std::int64_t>(options.retry_delay_ms, 0);
  // Doubling stops at the cap, long before the value could overflow.
  for (int run = 1; run < attempt && delay < options.max_retry_delay_ms; ++run) delay *= 2;
  return std::min(delay, options.max_retry_delay_ms);
}

}  // namespace skivra::server::jobs
