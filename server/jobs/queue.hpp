#pragma once
// The durable job queue: work that outlives a request (transcription, for
// one) is stored as a job and run by the runner's worker threads, never on
// the HTTP threads.
//
// A job goes queued -> running -> done, failed or cancelled. A worker takes
// a job with a lease; while the lease lasts no other worker may take it. A
// worker that dies (a killed process) stops renewing its lease, and when the
// lease runs out the job is taken again. A failed run is retried after a
// back-off that doubles from the job's retry delay, up to its attempt limit;
// then the job fails with the last reason.
//
// The interface speaks only of ids, worker names and times, so a queue kept
// in a shared SQL database can serve several server processes: every change
// that decides who runs a job is one atomic statement or transaction there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace skivra::server::jobs {

using base::Result;

enum class State { kQueued, kRunning, kDone, kFailed, kCancelled };

std::string_view state_name(State state);

struct Job {
  std::int64_t id = 0;
  std::string kind;
  std::string payload;  // JSON text, as enqueued
  State state = State::kQueued;
  int attempts = 0;  // runs started, the current one included
  int max_attempts = 1;
  int progress = 0;                  // 0..100
  std::optional<std::string> error;  // the last failure's reason
  bool cancel_requested = false;
  std::int64_t created_at_ms = 0;
  std::int64_t run_after_ms = 0;  // a queued job is not taken before this
  std::optional<std::int64_t> finished_at_ms;
};

struct EnqueueOptions {
  int max_attempts = 3;
  std::int64_t retry_delay_ms = 1000;  // before the second run; doubles each time
  std::int64_t max_retry_delay_ms = 3600 * 1000;
  std::int64_t delay_ms = 0;  // before the first run
};

// What a worker learns when it renews its lease.
struct Lease {
  bool held = false;              // false: the job is no longer this worker's
  bool cancel_requested = false;  // the job should stop as soon as it can
};

class Queue {
 public:
  virtual ~Queue() = default;

  virtual Result<std::int64_t> enqueue(std::string_view kind, std::string_view payload,
                                       const EnqueueOptions& options, std::int64_t now_ms) = 0;
  // The next job of one of `kinds` that is due, now running under `worker`
  // until `now_ms + lease_ms`; nothing when none is due. A running job
  // whose lease has run out counts as due (its worker is gone).
  virtual Result<std::optional<Job>> claim(std::string_view worker,
                                           const std::vector<std::string>& kinds,
                                           std::int64_t now_ms, std::int64_t lease_ms) = 0;
  // Extends the lease and, when given, records the progress.
  virtual Result<Lease> renew(std::int64_t id, std::string_view worker, std::optional<int> progress,
                              std::int64_t now_ms, std::int64_t lease_ms) = 0;
  // The outcomes of a run; each is false when the job is no longer this
  // worker's (its lease ran out and another took it), and then changes nothing.
  virtual Result<bool> complete(std::int64_t id, std::string_view worker, std::int64_t now_ms) = 0;
  // Queued again after the back-off, or failed for good after the last attempt.
  virtual Result<bool> fail(std::int64_t id, std::string_view worker, std::string_view reason,
                            std::int64_t now_ms) = 0;
  // The run stopped because cancellation was asked for.
  virtual Result<bool> cancelled(std::int64_t id, std::string_view worker, std::int64_t now_ms) = 0;
  // Gives the job back without counting the run (the server is stopping).
  virtual Result<bool> release(std::int64_t id, std::string_view worker) = 0;
  // Asks for cancellation: a queued job is cancelled at once, a running one
  // when its worker notices. False for a job that has already ended.
  virtual Result<bool> cancel(std::int64_t id, std::int64_t now_ms) = 0;
  virtual Result<std::optional<Job>> get(std::int64_t id) = 0;
};

// The wait before run `attempt + 1` after run `attempt` failed.
std::int64_t retry_delay_ms(const EnqueueOptions& options, int attempt);

}  // namespace skivra::server::jobs
