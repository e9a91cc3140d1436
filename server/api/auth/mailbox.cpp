/*
 * Keeps, for each address, the newest message of each purpose, for at most kMaxAddresses
 * addresses, evicting in first-seen order. deliver logs and stores, and latest reads under the
 * same mutex.
 */
#include "api/auth/mailbox.hpp"

#include <algorithm>

namespace skivra::server::api::auth {

void Mailbox::deliver(MailMessage message) {
  if (message.link.empty()) {
    log_.info("mail.code",
              {{"email", message.email}, {"purpose", message.purpose}, {"code", message.code}});
  } else {
    log_.info("mail.link", {{"email", message.email}, {"purpose", message.purpose}});
  }
  std::lock_guard lock(mutex_);
  // Only a new address joins order_, so eviction removes the address first seen even if it
  // received mail since.
  if (!latest_.contains(message.email)) {
    order_.push_back(message.email);
    if (order_.size() > kMaxAddresses) {
      latest_.erase(order_.front());
      order_.pop_front();
    }
  }
  auto& messages = latest_[message.email];
  // One message per purpose is kept, and the new one goes last, so latest without a purpose
  // returns it.
  std::erase_if(messages, [&](const MailMessage& m) { return m.purpose == message.purpose; });
  messages.push_back(std::move(message));
}

std::optional<MailMessage> Mailbox::latest(const std::string& email,
                                           std::string_view purpose) const {
  std::lock_guard lock(mutex_);
  auto it = latest_.find(email);
  if (it == latest_.end() || it->second.empty()) return std::nullopt;
  if (purpose.empty()) return it->second.back();
  auto found = std::ranges::find(it->second, purpose, &MailMessage::purpose);
  if (found == it->second.end()) return std::nullopt;
  return *found;
}

}  // namespace skivra::server::api::auth
