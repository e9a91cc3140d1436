/*
 * Keeps consent requests under random ids in a mutex-guarded map: add stores one and returns its
 * id, and take hands it out at most once.
 */
#include "api/auth/consent_requests.hpp"

#include <algorithm>

#include "crypto/secrets.hpp"

namespace skivra::server::api::auth {

std::string ConsentRequests::add(ConsentRequest request) {
  std::string id = crypto::random_token(24);
  std::lock_guard lock(mutex_);
  if (pending_.size() >= kMaxPending) {
    // Full: drop the request closest to expiry.
    auto oldest = std::ranges::min_element(
        pending_, {}, [](const auto& entry) { return entry.second.expires_at; });
    pending_.erase(oldest);
  }
  pending_.emplace(id, std::move(request));
  return id;
}

std::optional<ConsentRequest> ConsentRequests::take(const std::string& id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  ConsentRequest request = std::move(it->second);
  pending_.erase(it);
  // Erased before the expiry check, so an expired request is dropped on its first lookup.
  if (request.expires_at <= now) return std::nullopt;
  return request;
}

}  // namespace skivra::server::api::auth
