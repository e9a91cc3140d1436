/*
 * Exercises Slot: storing and taking a value under the lock, poisoning when the callback throws,
 * and serialised increments from four threads. A further case checks that there is no poisoning
 * when an exception was already unwinding before with() was entered.
 */
#include "base/slot.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace skivra::base {
namespace {

TEST(Slot, StoresAndTakesUnderTheLock) {
  Slot<std::optional<std::string>> slot;
  ASSERT_TRUE(slot.with([](auto& v) { v = "first"; }));
  ASSERT_TRUE(slot.with([](auto& v) { v = "second"; }));
  auto taken = slot.with([](auto& v) { return std::exchange(v, std::nullopt); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, std::optional<std::string>("second"));
  EXPECT_EQ(*slot.with([](auto& v) { return v; }), std::nullopt);
}

TEST(Slot, HolderThatThrowsPoisonsTheSlot) {
  Slot<int> slot(1);
  // The callback's write of 2 stays in place, but later calls get LockPoisoned instead of the
  // value.
  EXPECT_THROW(slot.with([](int& v) {
    v = 2;
    throw std::runtime_error("failed while holding");
  }),
               std::runtime_error);
  EXPECT_TRUE(slot.poisoned());
  auto after = slot.with([](int& v) { return v; });
  EXPECT_FALSE(after.has_value());
}

TEST(Slot, ExceptionAlreadyInFlightOutsideDoesNotPoison) {
  Slot<int> slot(0);
  try {
    struct UsesSlotDuringUnwind {
      Slot<int>& s;
      // This runs while the exception unwinds, so uncaught_exceptions is already 1 when with()
      // begins. The guard compares against that count and does not poison, and the increment
      // leaves 1.
      ~UsesSlotDuringUnwind() {
        (void)s.with([](int& v) { ++v; });
      }
    } user{slot};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(slot.poisoned());
  EXPECT_EQ(*slot.with([](int& v) { return v; }), 1);
}

TEST(Slot, ConcurrentUpdatesAreSerialised) {
  Slot<int> slot(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads times 10000 increments give 40000 only if no update is lost.
      for (int i = 0; i < 10000; ++i) (void)slot.with([](int& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*slot.with([](int& v) { return v; }), 40000);
}

}  // namespace
}  // namespace skivra::base
