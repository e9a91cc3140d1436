#pragma once
// A fixed set of threads for expensive work behind a bounded queue. Every
// pool of heavy work (password hashing today) follows the same rule: when
// `capacity` jobs are already waiting or running, new work is refused at
// once instead of piling up; a job whose requester has gone is dropped
// before it starts; stopping drops what has not started and waits only for
// the jobs that are running. One owner (a client address) may hold only a
// share of the places, so a flood from one client leaves room for the rest.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skivra::server::http {

class WorkerPool {
 public:
  struct Job {
    std::function<void()> run;
    // Asked just before the job would start; false drops it unrun. Empty
    // means always wanted.
    std::function<bool()> wanted;
    // Called instead of `run` when the job is dropped (not wanted, or the
    // pool stopped first), so its requester can be released. May be empty.
    std::function<void()> dropped;
    // Called last, once the job's place is given back (after `run` or
    // `dropped`): where the requester is answered, so that it can come
    // straight back without finding its place still held. May be empty.
    std::function<void()> finished;
    // Who asked; empty means nobody in particular (no share applies).
    std::string owner;
  };

  // `per_owner`: the places one owner may hold, waiting or running (at
  // least one; 0 means no limit below the capacity).
  WorkerPool(int threads, std::size_t capacity, std::size_t per_owner = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the pool is full or stopped, or the job's owner holds its
  // share already; the job is then not kept and
  // none of its functions is called. Jobs must not throw.
  bool try_post(Job job);
  // Takes no more jobs and drops the waiting ones; running jobs go on.
  void close();
  // close(), then waits for the running jobs and joins the threads. Safe to
  // call twice.
  void stop();

  std::size_t capacity() const { return capacity_; }
  // Jobs dropped because they were no longer wanted or the pool stopped.
  std::size_t dropped() const;

 private:
  void work();
  // Gives back the place `owner` held; under mutex_.
  void release(const std::string& owner);

  const std::size_t capacity_;
  const std::size_t per_owner_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;                                 // guarded by mutex_
  std::size_t running_ = 0;                               // guarded by mutex_
  std::size_t dropped_ = 0;                               // guarded by mutex_
  bool stopping_ = false;                                 // guarded by mutex_
  std::map<std::string, std::size_t, std::less<>> held_;  // guarded by mutex_; no zero counts
  std::vector<std::thread> threads_;
};

}  // namespace skivra::server::http
