#pragma once
// Runs queued jobs on worker threads of its own (never the HTTP threads):
// each worker takes a due job of a registered kind, calls its handler, and
// records the outcome. A keeper thread renews the leases of running jobs and
// notices cancellations, so a handler need not call back to keep its job.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/queue.hpp"
#include "log.hpp"

namespace skivra::server::jobs {

// What a handler sees of its run.
class Context {
 public:
  // Records progress (0..100) and renews the lease. False when the handler
  // should stop: the job was cancelled, the server is stopping, or the job
  // is no longer this worker's.
  bool progress(int percent);
  bool should_stop() const;

 private:
  friend class Runner;
  Context(class Runner& runner, std::int64_t id, std::string worker)
      : runner_(runner), id_(id), worker_(std::move(worker)) {}

  Runner& runner_;
  std::int64_t id_;
  std::string worker_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> lost_{false};
};

// Returns nothing when the work is done, or the reason it failed (the run is
// then retried after the back-off, up to the job's attempt limit). A handler
// that stops early because should_stop() said so returns a reason too: the
// job is then cancelled, or given back when the server is stopping.
using Handler = std::function<std::expected<void, std::string>(const Job&, Context&)>;

struct RunnerOptions {
  int workers = 1;
  std::int64_t lease_ms = 30 * 1000;
  std::int64_t poll_ms = 500;  // idle workers look for due jobs this often
};

class Runner {
 public:
  Runner(Queue& queue, RunnerOptions options, std::function<std::int64_t()> clock_ms, Logger& log);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Registers the handler of `kind`; before start().
  void handle(std::string kind, Handler handler);
  void start();
  // Running handlers are asked to stop; their jobs go back to the queue
  // uncounted unless they finish. Returns when every thread has ended.
  void stop();

  // Enqueues and wakes an idle worker at once.
  Result<std::int64_t> enqueue(std::string_view kind, std::string_view payload,
                               const EnqueueOptions& options = {});
  Queue& queue() { return queue_; }
  std::int64_t now_ms() const { return clock_ms_(); }

 private:
  friend class Context;

  void work(const std::string& worker);
  void run(const Job& job, const std::string& worker);
  void keep_leases();
  // Waits up to `ms` or until woken; false once stopping.
  bool wait(std::int64_t ms);

  Queue& queue_;
  const RunnerOptions options_;
  std::function<std::int64_t()> clock_ms_;
  Logger& log_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<std::string> kinds_;
  const std::string name_;  // this process's part of every worker name

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;          // guarded by mutex_
  std::uint64_t wakeups_ = 0;      // guarded by mutex_
  std::vector<Context*> running_;  // guarded by mutex_
  std::atomic<bool> stop_requested_{false};
  std::vector<std::thread> threads_;
};

}  // namespace skivra::server::jobs
