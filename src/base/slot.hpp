// Process-wide state behind its own mutex. A holder that leaves by an
// exception marks the slot poisoned, so later users report "... lock
// poisoned" truthfully instead of trusting half-changed state.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace skivra::base {

struct LockPoisoned {};

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T initial) : value_(std::move(initial)) {}

  // Runs `fn(T&)` under the lock and returns its result, or LockPoisoned when
  // an earlier holder failed. An exception from `fn` poisons the slot and
  // propagates.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<decltype(fn(std::declval<T&>())), LockPoisoned> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(LockPoisoned{});
    PoisonOnUnwind guard(poisoned_);
    if constexpr (std::is_void_v<decltype(fn(value_))>) {
      fn(value_);
      return {};
    } else {
      return fn(value_);
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  class PoisonOnUnwind {
   public:
    explicit PoisonOnUnwind(bool& flag) : flag_(flag), entered_(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > entered_) flag_ = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

   private:
    bool& flag_;
    int entered_;
  };

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace skivra::base
