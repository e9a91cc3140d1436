#pragma once
// Delivery of e-mail codes. This server has no mail transport: in local mode
// a code goes to the log and to an in-memory mailbox that the loopback-only
// /dev/mailbox reads; otherwise codes cannot be delivered and are not made.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log.hpp"

namespace skivra::server::api::auth {

struct MailMessage {
  std::string email;
  std::string purpose;
  std::string code;
  std::int64_t sent_at = 0;
};

class Mailbox {
 public:
  Mailbox(bool local, Logger& log) : local_(local), log_(log) {}

  // Whether codes reach anyone; deliver() is only called when they do.
  bool can_deliver() const { return local_; }
  void deliver(MailMessage message);
  std::optional<MailMessage> latest(const std::string& email) const;

 private:
  static constexpr std::size_t kMaxAddresses = 1000;

  bool local_;
  Logger& log_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, MailMessage> latest_;  // guarded by mutex_
  std::deque<std::string> order_;                        // guarded by mutex_
};

}  // namespace skivra::server::api::auth
