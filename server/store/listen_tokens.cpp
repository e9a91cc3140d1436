/*
 * Stores listen tokens keyed by their hash, each naming a meeting, a user, a workspace and an
 * expiry. Lookups return the stored row without judging it, purge drops rows by expiry, and
 * revoke_meeting drops every token of one meeting at once.
 */
#include "store/listen_tokens.hpp"

namespace skivra::server::store {

Result<void> ListenTokens::add(std::string_view token_hash, const ListenToken& token,
                               std::int64_t now) {
  auto db = database_.lease();
  // The hash is bound as a Blob, so it is stored and compared as raw bytes.
  return run(db->query(
      "INSERT INTO listen_tokens (token_hash, meeting_token, user_id, workspace_id, created_at, "
      "expires_at) VALUES (?, ?, ?, ?, ?, ?)",
      Blob{token_hash}, token.meeting_token, token.user_id, token.workspace_id, now,
      token.expires_at));
}

// Expiry is not checked here: a row past expires_at is still returned until purge removes it, so
// the caller must compare expires_at.
Result<std::optional<ListenToken>> ListenTokens::find(std::string_view token_hash) {
  auto db = database_.lease();
  return first_row(db->query("SELECT meeting_token, user_id, workspace_id, expires_at FROM "
                             "listen_tokens WHERE token_hash = ?",
                             Blob{token_hash}),
                   [](const Query& q) {
                     return ListenToken{.meeting_token = q.text(0),
                                        .user_id = q.integer(1),
                                        .workspace_id = q.integer(2),
                                        .expires_at = q.integer(3)};
                   });
}

Result<void> ListenTokens::purge(std::int64_t before) {
  auto db = database_.lease();
  // Strictly less than: a token expiring exactly at `before` is kept.
  return run(db->query("DELETE FROM listen_tokens WHERE expires_at < ?", before));
}

Result<void> ListenTokens::revoke_meeting(std::string_view meeting_token) {
  auto db = database_.lease();
  return run(db->query("DELETE FROM listen_tokens WHERE meeting_token = ?", meeting_token));
}

}  // namespace skivra::server::store
