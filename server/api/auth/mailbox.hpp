#pragma once
// Delivery of e-mail codes and invitation links. This server has no mail
// transport: in local mode a message goes to the log and to an in-memory
// mailbox that the loopback-only /dev/mailbox reads; otherwise messages
// cannot be delivered and are not made.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log.hpp"

namespace skivra::server::api::auth {

struct MailMessage {
  std::string email;
  std::string purpose;
  std::string code;
  std::int64_t sent_at = 0;
  // A link to follow (invitations); it carries a secret, so it is never logged.
  std::string link = {};
};

class Mailbox {
 public:
  Mailbox(bool local, Logger& log) : local_(local), log_(log) {}

  // Whether codes reach anyone; deliver() is only called when they do.
  bool can_deliver() const { return local_; }
  void deliver(MailMessage message);
  // The latest message to `email`, or the latest of one purpose: a sign-in
  // code mailed after an invitation does not hide the invitation.
  std::optional<MailMessage> latest(const std::string& email, std::string_view purpose = {}) const;

 private:
  static constexpr std::size_t kMaxAddresses = 1000;

  bool local_;
  Logger& log_;
  mutable std::mutex mutex_;
  // The latest message of each purpose, the newest last.
  std::unordered_map<std::string, std::vector<MailMessage>> latest_;  // guarded by mutex_
  std::deque<std::string> order_;                                     // guarded by mutex_
};

}  // namespace skivra::server::api::auth
