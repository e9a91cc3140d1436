/*
 * Exercises the one-shot callback channel and the single-entry pending slot. The tests cover the
 * channel's message, timeout and close results, that one registration holds the slot at a time and
 * only its own state releases it, cancellation, taking the callback sender, and behaviour once the
 * slot's lock is poisoned.
 */
#include "lib/auth/pending.hpp"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "lib/auth/errors.hpp"

namespace skivra::auth {
namespace {

using std::chrono::milliseconds;
using Received = CallbackReceiver::Received;

// A fresh entry with the given state, a false cancel flag and no channel.
Authorization entry(std::string state) {
  Authorization authorization;
  authorization.state = std::move(state);
  return authorization;
}

std::optional<std::string> pending_state(PendingAuthorization& pending) {
  // The result of with is dereferenced unchecked, so this helper is only used on slots whose lock
  // is not poisoned.
  return *pending.with([](std::optional<Authorization>& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    return slot->state;
  });
}

void poison(PendingAuthorization& pending) {
  // A throw from inside with poisons the slot's lock for every later call on it.
  EXPECT_THROW((void)pending.with([](auto&) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
}

TEST(CallbackChannel, OneMessageThenClosed) {
  auto [sender, receiver] = make_callback_channel();
  CallbackMessage message;
  // Nothing has been sent yet, so the wait runs out its 10 ms.
  EXPECT_EQ(receiver.wait_for(milliseconds(10), message), Received::kTimedOut);
  EXPECT_TRUE(sender.send(std::string("code-1")));
  // The first send dropped the sender's channel, so this one fails without reaching it.
  EXPECT_FALSE(sender.send(std::string("code-2"))) << "one message per channel";
  ASSERT_EQ(receiver.wait_for(milliseconds(10), message), Received::kMessage);
  EXPECT_EQ(message, CallbackMessage("code-1"));
  // The message was emptied when it was read; the closed channel now reports kClosed at once.
  EXPECT_EQ(receiver.wait_for(milliseconds(10), message), Received::kClosed);
}

TEST(CallbackChannel, DroppingTheSenderClosesAndWakesTheWaiter) {
  auto pair = make_callback_channel();
  std::optional<CallbackSender> sender(std::move(pair.sender));
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    // Resetting the optional destroys the sender, whose destructor closes the channel.
    sender.reset();
  });
  CallbackMessage message;
  // Far longer than the drop takes: returning at all means it woke up.
  EXPECT_EQ(pair.receiver.wait_for(milliseconds(5000), message), Received::kClosed);
  closer.join();
}

TEST(CallbackChannel, SendingToAnEndedFlowFails) {
  auto pair = make_callback_channel();
  { CallbackReceiver gone(std::move(pair.receiver)); }
  // The receiver destroyed in the block above marked the channel's receiver as gone, so the send
  // fails.
  EXPECT_FALSE(pair.sender.send(std::unexpected(std::string("late"))));
}

TEST(PendingAuthorization, OneAtATimeAndReleasedOnlyByItsOwner) {
  PendingAuthorization pending;
  {
    auto first = register_authorization(pending, entry("s1"));
    ASSERT_TRUE(first);
    // The slot is still held by s1, so s2 is refused.
    EXPECT_EQ(register_authorization(pending, entry("s2")).error(), kAlreadyInProgress);
    release_authorization(pending, "s2");
    EXPECT_EQ(pending_state(pending), "s1") << "another state's release leaves the entry";
  }
  EXPECT_EQ(pending_state(pending), std::nullopt) << "the registration released it";
  EXPECT_TRUE(register_authorization(pending, entry("s3")));
}

TEST(PendingAuthorization, CancelTakesTheEntrySetsTheFlagAndClosesTheChannel) {
  PendingAuthorization pending;
  // An empty slot gives false, not an error.
  EXPECT_EQ(cancel_authorization(pending), false);

  auto [sender, receiver] = make_callback_channel();
  Authorization authorization = entry("s1");
  authorization.callback.emplace(std::move(sender));
  auto registration = register_authorization(pending, std::move(authorization));
  ASSERT_TRUE(registration);
  EXPECT_FALSE(registration->cancelled());

  EXPECT_EQ(cancel_authorization(pending), true);
  EXPECT_TRUE(registration->cancelled());
  EXPECT_EQ(pending_state(pending), std::nullopt);
  CallbackMessage message;
  // Cancellation destroyed the sender held in the entry, and that closed the channel.
  EXPECT_EQ(receiver.wait_for(milliseconds(10), message), Received::kClosed);
  EXPECT_EQ(cancel_authorization(pending), false);
  // The cancelled flow's own release later finds a newer entry and leaves it.
  auto newer = register_authorization(pending, entry("s2"));
  ASSERT_TRUE(newer);
  // The cancelled flow's state no longer matches, so s2 stays.
  release_authorization(pending, "s1");
  EXPECT_EQ(pending_state(pending), "s2");
}

TEST(PendingAuthorization, TheChannelLeavesWithTheFirstMatchingCallback) {
  PendingAuthorization pending;
  EXPECT_FALSE(take_callback(pending, "s1")) << "nothing pending";

  auto [sender, receiver] = make_callback_channel();
  Authorization authorization = entry("s1");
  authorization.callback.emplace(std::move(sender));
  auto registration = register_authorization(pending, std::move(authorization));
  ASSERT_TRUE(registration);

  EXPECT_FALSE(take_callback(pending, "s2"));
  // State matching is exact, so a different case finds nothing.
  EXPECT_FALSE(take_callback(pending, "S1"));
  auto taken = take_callback(pending, "s1");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(take_callback(pending, "s1")) << "a second callback finds no channel";
  EXPECT_EQ(pending_state(pending), "s1") << "the entry stays until its flow releases it";
}

TEST(PendingAuthorization, AnEntryWithoutAChannelGivesNone) {
  PendingAuthorization pending;
  auto registration = register_authorization(pending, entry("loop"));
  ASSERT_TRUE(registration);
  // The entry was registered without a callback, so there is no sender to take and the entry is
  // left in place.
  EXPECT_FALSE(take_callback(pending, "loop"));
  EXPECT_EQ(pending_state(pending), "loop");
}

TEST(PendingAuthorization, APoisonedLockIsReportedNotTrusted) {
  PendingAuthorization pending;
  poison(pending);
  EXPECT_EQ(register_authorization(pending, entry("s1")).error(), kLockPoisoned);
  EXPECT_EQ(cancel_authorization(pending).error(), kLockPoisoned);
  // take_callback and release_authorization report nothing on a poisoned lock; only register and
  // cancel return the error text.
  EXPECT_FALSE(take_callback(pending, "s1"));
  release_authorization(pending, "s1");  // nothing to do, and no fault
}

}  // namespace
}  // namespace skivra::auth
