/*
 * Holds the single authorization in progress in a locked slot and links a web hand-off to its
 * waiting flow through a one-shot channel. make_callback_channel gives a sender and a receiver
 * that share one CallbackChannel; the sender's first send or its destruction closes it, and the
 * receiver's destruction makes later sends fail. register_authorization fills the slot and returns
 * a Registration whose destruction releases it by state, while cancel_authorization and
 * take_callback take the entry or its sender out under the lock and act on them afterwards.
 */
#include "lib/auth/pending.hpp"

#include <utility>

#include "lib/auth/errors.hpp"

namespace skivra::auth {

// closed_ turns true on the first send or close and never back, so wait_for wakes on either;
// message_ tells the two apart and is emptied when read, so a second wait_for returns kClosed.
class CallbackChannel {
 public:
  bool send(CallbackMessage message) {
    std::lock_guard lock(mutex_);
    // A second send finds closed_ already set and fails, keeping the first message.
    if (closed_ || receiver_gone_) return false;
    message_ = std::move(message);
    closed_ = true;
    ready_.notify_all();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
  }

  CallbackReceiver::Received wait_for(std::chrono::milliseconds timeout, CallbackMessage& message) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when the channel closed before the wait began, and it holds
    // off spurious wake-ups.
    if (!ready_.wait_for(lock, timeout, [this] { return closed_; })) {
      return CallbackReceiver::Received::kTimedOut;
    }
    if (!message_) return CallbackReceiver::Received::kClosed;
    message = std::move(*message_);
    message_.reset();
    return CallbackReceiver::Received::kMessage;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<CallbackMessage> message_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

CallbackSender::CallbackSender(std::shared_ptr<CallbackChannel> channel)
    : channel_(std::move(channel)) {}

CallbackSender& CallbackSender::operator=(CallbackSender&& other) noexcept {
  if (this != &other) {
    // Closing the old channel first wakes its receiver with kClosed instead of leaving it waiting
    // until its timeout.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

CallbackSender::~CallbackSender() { close(); }

void CallbackSender::close() {
  if (channel_) channel_->close();
  channel_.reset();
}

bool CallbackSender::send(CallbackMessage message) {
  if (!channel_) return false;
  const bool sent = channel_->send(std::move(message));
  // The channel is dropped after any send, so a second send returns false and the destructor's
  // close does nothing.
  channel_.reset();
  return sent;
}

CallbackReceiver::CallbackReceiver(std::shared_ptr<CallbackChannel> channel)
    : channel_(std::move(channel)) {}

CallbackReceiver::~CallbackReceiver() {
  if (channel_) channel_->drop_receiver();
}

CallbackReceiver::Received CallbackReceiver::wait_for(std::chrono::milliseconds timeout,
                                                      CallbackMessage& message) {
  return channel_->wait_for(timeout, message);
}

CallbackPair make_callback_channel() {
  auto channel = std::make_shared<CallbackChannel>();
  return {CallbackSender(channel), CallbackReceiver(channel)};
}

Registration::Registration(PendingAuthorization& pending, std::string state,
                           std::shared_ptr<std::atomic<bool>> cancelled)
    : pending_(&pending), state_(std::move(state)), cancelled_(std::move(cancelled)) {}

// The moved-from registration keeps a null pending_, so its destructor releases nothing.
Registration::Registration(Registration&& other) noexcept
    : pending_(std::exchange(other.pending_, nullptr)),
      state_(std::move(other.state_)),
      cancelled_(std::move(other.cancelled_)) {}

Registration::~Registration() {
  // Releasing by state leaves alone a newer entry registered after this flow was cancelled.
  if (pending_ != nullptr) release_authorization(*pending_, state_);
}

shell::Result<Registration> register_authorization(PendingAuthorization& pending,
                                                   Authorization entry) {
  // The state and the cancel flag are copied before entry is moved into the slot, so the
  // Registration can still name and watch it.
  std::string state = entry.state;
  auto cancelled = entry.cancelled;
  const auto taken = pending.with([&](std::optional<Authorization>& slot) {
    if (slot) return false;
    slot = std::move(entry);
    return true;
  });
  // An empty result from with is reported as the poisoned-lock error; a false one means the slot
  // was already taken.
  if (!taken) return std::unexpected(std::string(kLockPoisoned));
  if (!*taken) return std::unexpected(std::string(kAlreadyInProgress));
  return Registration(pending, std::move(state), std::move(cancelled));
}

void release_authorization(PendingAuthorization& pending, std::string_view state) {
  // Dropped outside the lock: closing a channel wakes its waiter.
  std::optional<Authorization> released;
  (void)pending.with([&](std::optional<Authorization>& slot) {
    if (slot && slot->state == state) released = std::exchange(slot, std::nullopt);
  });
}

shell::Result<bool> cancel_authorization(PendingAuthorization& pending) {
  std::optional<Authorization> taken;
  const auto locked = pending.with(
      [&](std::optional<Authorization>& slot) { taken = std::exchange(slot, std::nullopt); });
  if (!locked) return std::unexpected(std::string(kLockPoisoned));
  if (!taken) return false;
  // The flag is shared with the flow's Registration, whose cancelled() now returns true; resetting
  // callback destroys the sender, which closes the channel and wakes a waiting receiver with
  // kClosed.
  taken->cancelled->store(true);
  taken->callback.reset();
  return true;
}

std::optional<CallbackSender> take_callback(PendingAuthorization& pending, std::string_view state) {
  std::optional<CallbackSender> callback;
  (void)pending.with([&](std::optional<Authorization>& slot) {
    // Only the sender leaves; the entry stays in the slot until its flow's Registration releases
    // it.
    if (slot && slot->state == state) callback = std::exchange(slot->callback, std::nullopt);
  });
  return callback;
}

}  // namespace skivra::auth
