/*
 * Worker threads loop: claim a due job of a registered kind, run its handler with a Context, then
 * record done, cancelled, released or failed. A keeper thread wakes every third of a lease and
 * renews the lease of each Context listed in running_, copying "lost" and "cancel requested" back
 * into it. Context::progress does the same from the handler's own thread. Workers and keeper sleep
 * in wait(), which enqueue() and stop() cut short. stop() sets the flags every loop and handler
 * checks, then joins all threads.
 */
#include "jobs/runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace skivra::server::jobs {
namespace {

// Tells the workers of different processes (and restarts) apart.
std::string process_name() {
  std::random_device random;
  // The pid alone would repeat after a restart; the random part keeps each run's worker names
  // distinct.
  return "p" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

}  // namespace

bool Context::progress(int percent) {
  auto lease =
      runner_.queue_.renew(id_, worker_, percent, runner_.now_ms(), runner_.options_.lease_ms);
  if (lease) {
    // A failed renewal is only logged; the flags stay as they were and the handler goes on.
    if (!lease->held) lost_ = true;
    if (lease->cancel_requested) cancel_requested_ = true;
  } else {
    runner_.log_.warn("job.renew_failed", {{"job", id_}, {"error", lease.error()}});
  }
  return !should_stop();
}

bool Context::should_stop() const { return cancel_requested_ || lost_ || runner_.stop_requested_; }

Runner::Runner(Queue& queue, RunnerOptions options, std::function<std::int64_t()> clock_ms,
               Logger& log)
    : queue_(queue),
      options_(options),
      clock_ms_(std::move(clock_ms)),
      log_(log),
      name_(process_name()) {}

// Joins the threads before the members they use are destroyed.
Runner::~Runner() { stop(); }

void Runner::handle(std::string kind, Handler handler) {
  // A kind registered twice appears twice in kinds_, while the map keeps the last handler.
  kinds_.push_back(kind);
  handlers_[std::move(kind)] = std::move(handler);
}

void Runner::start() {
  // Starting twice, or with no handlers, does nothing.
  if (!threads_.empty() || kinds_.empty()) return;  // nothing to run yet
  // At least one worker even when the option is zero or negative, plus the keeper, which is always
  // the last thread.
  for (int i = 0; i < std::max(options_.workers, 1); ++i) {
    threads_.emplace_back([this, worker = name_ + "/" + std::to_string(i)] { work(worker); });
  }
  threads_.emplace_back([this] { keep_leases(); });
}

void Runner::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor after an explicit stop(), returns at once.
    if (stopping_) return;
    stopping_ = true;
  }
  // The atomic flag is what workers and Context::should_stop read without the lock.
  stop_requested_ = true;
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

Result<std::int64_t> Runner::enqueue(std::string_view kind, std::string_view payload,
                                     const EnqueueOptions& options) {
  auto id = queue_.enqueue(kind, payload, options, now_ms());
  if (id) {
    std::lock_guard lock(mutex_);
    // The counter lets a waiter tell a real wakeup from a timeout or a spurious one.
    ++wakeups_;
    wake_.notify_all();  // the keeper waits on it too
  }
  return id;
}

bool Runner::wait(std::int64_t ms) {
  std::unique_lock lock(mutex_);
  // If a waiter saw wakeups_ at 5 and an enqueue raises it to 6, the predicate turns true and the
  // wait ends early.
  const std::uint64_t seen = wakeups_;
  wake_.wait_for(lock, std::chrono::milliseconds(ms),
                 [this, seen] { return stopping_ || wakeups_ != seen; });
  return !stopping_;
}

void Runner::work(const std::string& worker) {
  while (!stop_requested_) {
    auto job = queue_.claim(worker, kinds_, now_ms(), options_.lease_ms);
    if (!job) {
      log_.error("job.claim_failed", {{"error", job.error()}});
    } else if (*job) {
      run(**job, worker);
      // Looks for the next job without waiting.
      continue;  // there may be more
    }
    // After an error or when nothing was due, waits one poll, and leaves the loop once stopping.
    if (!wait(options_.poll_ms)) return;
  }
}

void Runner::run(const Job& job, const std::string& worker) {
  Context context(*this, job.id, worker);
  // Carries a cancellation asked for before this run, for example on a job taken again after a
  // lost lease.
  context.cancel_requested_ = job.cancel_requested;
  {
    std::lock_guard lock(mutex_);
    // running_ holds the address of this stack object. It is erased before run() returns, and the
    // keeper reads the list only under the same lock.
    running_.push_back(&context);
  }
  log_.info("job.started", {{"job", job.id}, {"kind", job.kind}, {"attempt", job.attempts}});
  std::expected<void, std::string> outcome;
  try {
    outcome = handlers_.find(job.kind)->second(job, context);
  } catch (const std::exception& error) {
    outcome = std::unexpected(std::string("the handler threw: ") + error.what());
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(running_, &context);
  }
  const std::int64_t now = now_ms();
  Result<bool> recorded = false;
  std::string_view result;
  // The order decides the record: success wins even if cancellation was asked for, cancellation
  // wins over stopping, and only a stop without cancellation gives the job back uncounted.
  if (outcome) {
    recorded = queue_.complete(job.id, worker, now);
    result = "done";
  } else if (context.cancel_requested_) {
    recorded = queue_.cancelled(job.id, worker, now);
    result = "cancelled";
  } else if (stop_requested_) {
    recorded = queue_.release(job.id, worker);
    result = "released";
  } else {
    recorded = queue_.fail(job.id, worker, outcome.error(), now);
    result = "failed";
  }
  if (!recorded) {
    log_.error("job.record_failed", {{"job", job.id}, {"error", recorded.error()}});
  } else if (!*recorded) {
    // The lease ran out and another worker took the job; its run counts.
    log_.warn("job.lease_lost", {{"job", job.id}, {"kind", job.kind}});
  } else {
    nlohmann::json fields = {{"job", job.id}, {"kind", job.kind}, {"result", result}};
    if (!outcome) fields["reason"] = outcome.error();
    log_.info("job.ended", std::move(fields));
  }
}

void Runner::keep_leases() {
  // A third of the lease: two renewals may fail before another worker may take the job.
  while (wait(std::max<std::int64_t>(options_.lease_ms / 3, 1))) {
    std::lock_guard lock(mutex_);
    for (Context* context : running_) {
      auto lease =
          queue_.renew(context->id_, context->worker_, std::nullopt, now_ms(), options_.lease_ms);
      if (!lease) {
        log_.warn("job.renew_failed", {{"job", context->id_}, {"error", lease.error()}});
        continue;
      }
      if (!lease->held) context->lost_ = true;
      if (lease->cancel_requested) context->cancel_requested_ = true;
    }
  }
}

}  // namespace skivra::server::jobs
