/*
 * Implements two per-key throttles. Backoff counts failures and blocks further tries with doubling
 * waits; RateLimit is a token bucket. Each public method holds the object's mutex for its whole
 * body. Both call make_room only just before inserting a key that is not yet present, which keeps
 * the map bounded by max_keys while lookups of existing keys never evict.
 */
#include "api/throttle.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace skivra::server::api {
namespace {

// Keeps `entries` below `max_keys` before a new key goes in: first the
// entries that hold nothing any more, then, when every entry is live, the
// eighth least recently used, so that the scan is paid once per many inserts.
template <class Entry, class Idle, class LastUsed>
void make_room(std::unordered_map<std::string, Entry>& entries, std::size_t max_keys, Idle idle,
               LastUsed last_used) {
  if (entries.size() < max_keys) return;
  std::erase_if(entries, [&](const auto& item) { return idle(item.second); });
  if (entries.size() < max_keys) return;
  std::vector<std::int64_t> times;
  times.reserve(entries.size());
  for (const auto& [key, entry] : entries) times.push_back(last_used(entry));
  // With 64 entries the cut is index 8. nth_element puts the ninth-oldest time there, and every
  // entry strictly older is erased, about an eighth.
  const auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 8);
  std::nth_element(times.begin(), cut, times.end());
  const std::int64_t oldest_kept = *cut;
  std::erase_if(entries, [&](const auto& item) { return last_used(item.second) < oldest_kept; });
  // If so many entries share the cut time that none is strictly older, one arbitrary entry is
  // removed so the new key still fits.
  if (entries.size() >= max_keys) entries.erase(entries.begin());  // all equally old
}

}  // namespace

// ----------------------------------------------------------------- Backoff

bool Backoff::forgotten(const Entry& entry, std::int64_t now_ms) const {
  // A key is forgotten only when it has been quiet for forget_after_ms and no block remains, so a
  // key still blocked keeps its count.
  return now_ms - entry.last_failure_ms >= rule_.forget_after_ms &&
         now_ms >= entry.blocked_until_ms;
}

std::int64_t Backoff::wait_ms(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  return std::max<std::int64_t>(0, it->second.blocked_until_ms - now_ms);
}

void Backoff::failed(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    make_room(
        entries_, max_keys_, [&](const Entry& entry) { return forgotten(entry, now_ms); },
        [](const Entry& entry) { return entry.last_failure_ms; });
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& entry = it->second;
  // An entry found quiet restarts from zero failures before this failure is counted.
  if (forgotten(entry, now_ms)) entry = Entry{};
  entry.failures += 1;
  entry.last_failure_ms = now_ms;
  const int over = entry.failures - rule_.free_failures;
  if (over <= 0) return;
  // Doubling from first_wait_ms; the shift is bounded so it cannot overflow.
  const std::int64_t wait =
      std::min(rule_.max_wait_ms, rule_.first_wait_ms << std::min(over - 1, 40));
  // max stops a new failure from shortening a longer block already in force.
  entry.blocked_until_ms = std::max(entry.blocked_until_ms, now_ms + wait);
}

void Backoff::succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

// --------------------------------------------------------------- RateLimit

void RateLimit::refill(Entry& entry, std::int64_t now_ms) const {
  // An equal or earlier time adds nothing and leaves updated_ms unchanged.
  if (now_ms <= entry.updated_ms) return;
  const double earned = rule_.capacity * static_cast<double>(now_ms - entry.updated_ms) /
                        static_cast<double>(rule_.period_ms);
  entry.tokens = std::min(rule_.capacity, entry.tokens + earned);
  entry.updated_ms = now_ms;
}

std::int64_t RateLimit::take(const std::string& key, double cost, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    make_room(
        entries_, max_keys_,
        [&](Entry entry) {
          refill(entry, now_ms);
          return entry.tokens >= rule_.capacity;
        },
        [](const Entry& entry) { return entry.updated_ms; });
    // New keys start with a full bucket.
    it = entries_.emplace(key, Entry{rule_.capacity, now_ms}).first;
  }
  Entry& entry = it->second;
  refill(entry, now_ms);
  // Admission needs one whole token, whatever the cost. Example: capacity 10 and a cost of 25
  // leave -15 tokens, so the next take is 16 tokens short and waits 16 × 10000 / 10 = 16000 ms.
  if (entry.tokens < 1) {
    // Less a hair, so that rounding in the refill does not add a millisecond.
    const double missing_ms =
        (1 - entry.tokens) * static_cast<double>(rule_.period_ms) / rule_.capacity;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(missing_ms - 1e-6)));
  }
  entry.tokens -= cost;
  return 0;
}

void RateLimit::refund(const std::string& key, double cost) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    // A refund is capped at capacity, and a key no longer in the map is not recreated.
    it->second.tokens = std::min(rule_.capacity, it->second.tokens + cost);
  }
}

}  // namespace skivra::server::api
