/*
 * Issues and checks the short-lived access tokens for live speech streams. issue() purges expired
 * rows, then stores a new random token under its SHA-256 digest with its meeting, user, workspace
 * and expiry, and returns the raw token once. check() hashes the presented token, looks up the row
 * and turns it into a Grant, while revoke() removes a meeting's tokens through the store.
 */
#include "api/listen/tokens.hpp"

#include "crypto/secrets.hpp"

namespace skivra::server::api::listen {
namespace {

constexpr std::size_t kTokenBytes = 32;

std::string token_hash(std::string_view token) {
  return crypto::digest_bytes(crypto::sha256(token));
}

}  // namespace

Tokens::Tokens(store::Database& database, Clock now_ms)
    : rows_(database), now_ms_(std::move(now_ms)) {}

// Example: a clock at 1500 ms gives second 1.
std::int64_t Tokens::now_seconds() const { return now_ms_() / 1000; }

base::Result<std::string> Tokens::issue(std::string_view meeting_token, std::int64_t user_id,
                                        std::int64_t workspace_id, std::chrono::seconds lifetime) {
  const std::int64_t now = now_seconds();
  // If purging fails, no token is issued.
  if (auto purged = rows_.purge(now); !purged) return std::unexpected(purged.error());
  std::string token = crypto::random_token(kTokenBytes);
  auto added = rows_.add(token_hash(token),
                         store::ListenToken{.meeting_token = std::string(meeting_token),
                                            .user_id = user_id,
                                            .workspace_id = workspace_id,
                                            .expires_at = now + lifetime.count()},
                         now);
  if (!added) return std::unexpected(added.error());
  return token;
}

base::Result<Grant> Tokens::check(std::string_view token) {
  if (token.empty()) return std::unexpected(kTokenMissing);
  auto found = rows_.find(token_hash(token));
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(kTokenUnknown);
  // A token is refused from its expiry second onward, not only after it.
  if ((*found)->expires_at <= now_seconds()) return std::unexpected(kTokenExpired);
  return Grant{.meeting_token = std::move((*found)->meeting_token),
               .user_id = (*found)->user_id,
               .workspace_id = (*found)->workspace_id};
}

base::Status Tokens::revoke(std::string_view meeting_token) {
  return rows_.revoke_meeting(meeting_token);
}

}  // namespace skivra::server::api::listen
