#pragma once
// Limits on how often one caller (a client address, an account) may do
// something. Every call is given the time, so tests drive the clock; memory
// stays bounded however many keys callers invent.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace skivra::server::api {

// Growing waits after failures: the first `free_failures` cost nothing, each
// further one doubles the wait, from `first_wait_ms` up to `max_wait_ms`. A
// key without failure for `forget_after_ms` starts afresh.
struct BackoffRule {
  int free_failures = 5;
  std::int64_t first_wait_ms = 1000;
  std::int64_t max_wait_ms = 15 * 60 * 1000;
  std::int64_t forget_after_ms = 60 * 60 * 1000;
};

class Backoff {
 public:
  explicit Backoff(BackoffRule rule, std::size_t max_keys = 100000)
      : rule_(rule), max_keys_(max_keys) {}

  // Milliseconds `key` must still wait before its next try; 0 when it may try.
  std::int64_t wait_ms(const std::string& key, std::int64_t now_ms);
  void failed(const std::string& key, std::int64_t now_ms);
  void succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    std::int64_t last_failure_ms = 0;
    std::int64_t blocked_until_ms = 0;
  };
  bool forgotten(const Entry& entry, std::int64_t now_ms) const;

  BackoffRule rule_;
  std::size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

// A token bucket per key: `capacity` units (at least 1), refilled at
// `capacity` per `period_ms`. A request is let through while its key's
// bucket holds at least one unit and pays its whole cost, so the bucket may
// go into debt: over time a key gets `capacity` per period however its
// requests are sized.
struct RateRule {
  double capacity = 1;
  std::int64_t period_ms = 60 * 1000;
};

class RateLimit {
 public:
  explicit RateLimit(RateRule rule, std::size_t max_keys = 100000)
      : rule_(rule), max_keys_(max_keys) {}

  // Charges `cost` to `key` and returns 0, or returns the milliseconds until
  // the bucket holds one unit again and charges nothing.
  std::int64_t take(const std::string& key, double cost, std::int64_t now_ms);
  // Undoes a charge (when a later check refuses the same request).
  void refund(const std::string& key, double cost);

 private:
  struct Entry {
    double tokens = 0;
    std::int64_t updated_ms = 0;
  };
  void refill(Entry& entry, std::int64_t now_ms) const;

  RateRule rule_;
  std::size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

}  // namespace skivra::server::api
