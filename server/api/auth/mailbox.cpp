#include "api/auth/mailbox.hpp"

namespace skivra::server::api::auth {

void Mailbox::deliver(MailMessage message) {
  log_.info("mail.code",
            {{"email", message.email}, {"purpose", message.purpose}, {"code", message.code}});
  std::lock_guard lock(mutex_);
  if (!latest_.contains(message.email)) {
    order_.push_back(message.email);
    if (order_.size() > kMaxAddresses) {
      latest_.erase(order_.front());
      order_.pop_front();
    }
  }
  latest_[message.email] = std::move(message);
}

std::optional<MailMessage> Mailbox::latest(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = latest_.find(email);
  if (it == latest_.end()) return std::nullopt;
  return it->second;
}

}  // namespace skivra::server::api::auth
