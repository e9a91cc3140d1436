/*
 * Runs posted jobs on a fixed set of threads. A job holds its place against the capacity, and
 * against its owner's count in held_, from try_post until its worker gives the place back. Workers
 * take jobs under mutex_ and run or drop them outside it, then release the owner and call finished
 * last. close empties the queue under the lock and calls the abandoned jobs' functions after
 * unlocking; stop adds joining the threads.
 */
#include "http/worker_pool.hpp"

#include <algorithm>

namespace skivra::server::http {

// The capacity is at least 1, and a share of 0 or one above the capacity becomes the capacity. So
// (1, 0, 9) gives capacity 1 and share 1.
WorkerPool::WorkerPool(int threads, std::size_t capacity, std::size_t per_owner)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      per_owner_(per_owner == 0 ? capacity_ : std::min(per_owner, capacity_)) {
  const int count = std::max(threads, 1);
  threads_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::try_post(Job job) {
  {
    std::lock_guard lock(mutex_);
    // Running jobs count too: with capacity 3 and one job running, only two more may wait.
    if (stopping_ || queue_.size() + running_ >= capacity_) return false;
    if (!job.owner.empty()) {
      auto& held = held_[job.owner];
      if (held >= per_owner_) {
        if (held == 0) held_.erase(job.owner);
        return false;
      }
      ++held;
    }
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::close() {
  std::deque<Job> abandoned;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    abandoned.swap(queue_);
    dropped_ += abandoned.size();
    for (const auto& job : abandoned) release(job.owner);
  }
  ready_.notify_all();
  // Outside the lock: a job's functions may take locks of their own.
  for (auto& job : abandoned) {
    if (job.dropped) job.dropped();
    if (job.finished) job.finished();
  }
}

void WorkerPool::stop() {
  close();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::size_t WorkerPool::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void WorkerPool::work() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Workers leave only when the queue is empty. close() empties it before setting the wait
      // free, so after stopping no further job is taken.
      if (queue_.empty()) return;  // stopping
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    const bool wanted = !job.wanted || job.wanted();
    if (wanted) {
      job.run();
    } else if (job.dropped) {
      job.dropped();
    }
    const std::string owner = std::move(job.owner);
    auto finished = std::move(job.finished);
    // Clearing the job destroys run, wanted and dropped, and anything they captured, before the
    // place is given back.
    job = {};
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (!wanted) ++dropped_;
      release(owner);
    }
    // finished runs after the place is released and outside the lock, so it may post again for the
    // same owner and find room.
    if (finished) finished();
  }
}

void WorkerPool::release(const std::string& owner) {
  if (owner.empty()) return;
  const auto held = held_.find(owner);
  if (held != held_.end() && --held->second == 0) held_.erase(held);
}

}  // namespace skivra::server::http
