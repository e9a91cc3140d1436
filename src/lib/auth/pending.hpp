// The one desktop authorization in progress, shared by the loopback sign-in
// and the web hand-off, and the one-message channel on which a skivra://
// callback reaches the waiting hand-off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/slot.hpp"
#include "shell/shell.hpp"

namespace skivra::auth {

// A code, or an error text.
using CallbackMessage = shell::Result<std::string>;

class CallbackChannel;

// The sending end. Dropping it closes the channel.
class CallbackSender {
 public:
  explicit CallbackSender(std::shared_ptr<CallbackChannel> channel);
  CallbackSender(CallbackSender&& other) noexcept = default;
  CallbackSender& operator=(CallbackSender&& other) noexcept;
  CallbackSender(const CallbackSender&) = delete;
  CallbackSender& operator=(const CallbackSender&) = delete;
  ~CallbackSender();

  // Delivers the one message and closes the channel. False when the receiver
  // is gone (the flow has ended) or a message was already sent.
  bool send(CallbackMessage message);

 private:
  void close();
  std::shared_ptr<CallbackChannel> channel_;
};

class CallbackReceiver {
 public:
  enum class Received { kMessage, kTimedOut, kClosed };

  explicit CallbackReceiver(std::shared_ptr<CallbackChannel> channel);
  CallbackReceiver(CallbackReceiver&&) noexcept = default;
  CallbackReceiver(const CallbackReceiver&) = delete;
  CallbackReceiver& operator=(const CallbackReceiver&) = delete;
  ~CallbackReceiver();

  // Waits at most `timeout`. A message sent before the channel closed is
  // still received.
  Received wait_for(std::chrono::milliseconds timeout, CallbackMessage& message);

 private:
  std::shared_ptr<CallbackChannel> channel_;
};

struct CallbackPair {
  CallbackSender sender;
  CallbackReceiver receiver;
};
CallbackPair make_callback_channel();

struct Authorization {
  std::string state;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::optional<CallbackSender> callback{};  // the web hand-off only
};

using PendingAuthorization = base::Slot<std::optional<Authorization>>;

// Owned by the flow that registered: releases its entry when the flow ends,
// whichever way it ends.
class Registration {
 public:
  Registration(PendingAuthorization& pending, std::string state,
               std::shared_ptr<std::atomic<bool>> cancelled);
  Registration(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  Registration& operator=(Registration&&) = delete;
  ~Registration();

  bool cancelled() const { return cancelled_->load(); }

 private:
  PendingAuthorization* pending_;
  std::string state_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Fails with "Google authorization is already in progress" while any entry
// is held, or with the poisoned-lock text.
shell::Result<Registration> register_authorization(PendingAuthorization& pending,
                                                   Authorization entry);

// Removes the entry only if it still carries `state`.
void release_authorization(PendingAuthorization& pending, std::string_view state);

// Takes the entry out, sets its cancel flag and closes its channel. False
// when nothing was pending.
shell::Result<bool> cancel_authorization(PendingAuthorization& pending);

// The channel of the entry with `state`, taken out so a second callback finds
// none. Nothing for another state, an empty or poisoned slot, or an entry
// without a channel.
std::optional<CallbackSender> take_callback(PendingAuthorization& pending, std::string_view state);

}  // namespace skivra::auth
