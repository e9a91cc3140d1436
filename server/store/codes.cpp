/*
 * Stores three kinds of one-time codes (email codes, OAuth authorization codes and desktop
 * authorizations), each found by a digest and usable at most once. Email codes also carry a salt,
 * an attempt counter and a per-address rate limit. They are checked with a caller-supplied
 * comparison against only the latest code for an address and purpose. The other two kinds go
 * through the shared take_code template. Each read-check-update runs inside one transaction on a
 * leased connection, and purge removes rows past their expiry.
 */
#include "store/codes.hpp"

namespace skivra::server::store {
namespace {

// One-time codes share their lifecycle: found by digest, live until
// `expires_at` (the column before the last) and until `consumed_at` (the last
// column) is set, taken only when `accept` agrees.
template <class Row, class Read>
Result<Taken<Row>> take_code(Connection& db, const char* select, const char* consume,
                             std::string_view digest, std::int64_t now, Read read,
                             const std::function<bool(const Row&)>& accept) {
  // Read, check and consume share one transaction, so the consume applies to the same row that was
  // checked.
  auto transaction = db.begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto found = first_row(db.query(select, Blob{digest}), [&](const Query& q) {
    const int last = q.columns() - 1;
    // Liveness comes from the last two columns, so every select passed in must end with
    // expires_at, consumed_at. A code is live while its expiry is still after now and nothing has
    // consumed it.
    return std::pair(read(q), q.integer(last - 1) > now && !q.optional_integer(last));
  });
  if (!found) return std::unexpected(found.error());
  if (!*found) return Taken<Row>{Verdict::kMissing, std::nullopt};
  auto& [code, live] = **found;
  // A consumed code also reports kExpired rather than a separate verdict.
  if (!live) return Taken<Row>{Verdict::kExpired, std::nullopt};
  // A rejected code is not consumed; nothing was written and the commit is skipped.
  if (!accept(code)) return Taken<Row>{Verdict::kWrong, std::nullopt};
  SKIVRA_STORE_CHECK(run(db.query(consume, now, Blob{digest})));
  SKIVRA_STORE_CHECK(transaction->commit());
  return Taken<Row>{Verdict::kAccepted, std::move(code)};
}

}  // namespace
Result<bool> Codes::add_email_code(const EmailCode& code, std::int64_t since, int limit) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto count =
      first_row(db->query("SELECT COUNT(*) FROM email_codes WHERE email = ? AND purpose = ? AND "
                          "created_at > ?",
                          code.email, code.purpose, since),
                [](const Query& q) { return q.integer(0); });
  if (!count) return std::unexpected(count.error());
  // Rate limit: with a limit of 5 and five codes for this address and purpose created after
  // `since`, false is returned and nothing is inserted. The count and the insert share one
  // transaction.
  if (count->value_or(0) >= limit) return false;
  SKIVRA_STORE_CHECK(run(
      db->query("INSERT INTO email_codes (email, purpose, salt, code_hash, created_at, expires_at, "
                "attempts, consumed_at) VALUES (?, ?, ?, ?, ?, ?, 0, NULL)",
                code.email, code.purpose, Blob{code.salt}, Blob{code.digest}, code.created_at,
                code.expires_at)));
  SKIVRA_STORE_CHECK(transaction->commit());
  return true;
}

Result<Verdict> Codes::use_email_code(
    std::string_view email, std::string_view purpose, std::int64_t now, int max_attempts,
    const std::function<bool(std::string_view, std::string_view)>& matches) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());

  std::int64_t id = 0;
  bool usable = false;
  bool matched = false;
  {
    // Only the newest code for the address and purpose is tried, and older ones are ignored even
    // while live. The block ends the query before the updates below.
    auto q = db->query(
        "SELECT id, salt, code_hash, expires_at, attempts, consumed_at FROM email_codes "
        "WHERE email = ? AND purpose = ? ORDER BY id DESC LIMIT 1",
        email, purpose);
    if (!q) return std::unexpected(q.error());
    auto row = q->next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return Verdict::kMissing;
    id = q->integer(0);
    // A code is usable only if its expiry is ahead, it has fewer attempts than max_attempts and it
    // is not consumed. matches runs only then, given the salt and the stored hash.
    usable = q->integer(3) > now && q->integer(4) < max_attempts && !q->optional_integer(5);
    matched = usable && matches(q->blob(1), q->blob(2));
  }
  // Expired, consumed and exhausted codes are all reported as kExpired, and their attempts stay
  // unchanged.
  if (!usable) return Verdict::kExpired;
  if (matched) {
    SKIVRA_STORE_CHECK(run(db->query(
        "UPDATE email_codes SET consumed_at = ? WHERE id = ? AND consumed_at IS NULL", now, id)));
  } else {
    // A wrong guess counts against the code. With max_attempts 5 and 4 already used, this miss
    // makes 5 and the next call gets kExpired.
    SKIVRA_STORE_CHECK(
        run(db->query("UPDATE email_codes SET attempts = attempts + 1 WHERE id = ?", id)));
  }
  SKIVRA_STORE_CHECK(transaction->commit());
  return matched ? Verdict::kAccepted : Verdict::kWrong;
}

Result<void> Codes::add_oauth_code(const OAuthCode& code) {
  auto db = database_.lease();
  return run(
      db->query("INSERT INTO oauth_codes (code_hash, email, name, client_id, redirect_uri, scope, "
                "code_challenge, created_at, expires_at, consumed_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
                Blob{code.digest}, code.email, code.name, code.client_id, code.redirect_uri,
                code.scope, code.code_challenge, code.created_at, code.expires_at));
}

Result<Taken<OAuthCode>> Codes::take_oauth_code(
    std::string_view digest, std::int64_t now,
    const std::function<bool(const OAuthCode&)>& accept) {
  auto db = database_.lease();
  return take_code<OAuthCode>(
      *db,
      "SELECT email, name, client_id, redirect_uri, scope, code_challenge, created_at, "
      "expires_at, consumed_at FROM oauth_codes WHERE code_hash = ?",
      "UPDATE oauth_codes SET consumed_at = ? WHERE code_hash = ?", digest, now,
      [digest](const Query& q) {
        // The digest itself fills the code's first field; code_challenge may be NULL.
        return OAuthCode{std::string(digest), q.text(0),    q.text(1),
                         q.text(2),           q.text(3),    q.text(4),
                         q.optional_text(5),  q.integer(6), q.integer(7)};
      },
      accept);
}

Result<void> Codes::add_desktop_code(const DesktopCode& code) {
  auto db = database_.lease();
  return run(
      db->query("INSERT INTO desktop_authorizations (code_hash, user_id, state, code_challenge, "
                "created_at, expires_at, consumed_at) VALUES (?, ?, ?, ?, ?, ?, NULL)",
                Blob{code.digest}, code.user_id, code.state, code.code_challenge, code.created_at,
                code.expires_at));
}

Result<Taken<DesktopCode>> Codes::take_desktop_code(
    std::string_view digest, std::int64_t now,
    const std::function<bool(const DesktopCode&)>& accept) {
  auto db = database_.lease();
  return take_code<DesktopCode>(
      *db,
      "SELECT user_id, state, code_challenge, created_at, expires_at, consumed_at "
      "FROM desktop_authorizations WHERE code_hash = ?",
      "UPDATE desktop_authorizations SET consumed_at = ? WHERE code_hash = ?", digest, now,
      [digest](const Query& q) {
        return DesktopCode{std::string(digest), q.integer(0), q.text(1),
                           q.text(2),           q.integer(3), q.integer(4)};
      },
      accept);
}

// These are three separate statements outside a transaction, so an error stops the remaining
// deletes. A code is removed once its expires_at is below `before`.
Result<void> Codes::purge(std::int64_t before) {
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(run(db->query("DELETE FROM email_codes WHERE expires_at < ?", before)));
  SKIVRA_STORE_CHECK(run(db->query("DELETE FROM oauth_codes WHERE expires_at < ?", before)));
  return run(db->query("DELETE FROM desktop_authorizations WHERE expires_at < ?", before));
}

}  // namespace skivra::server::store
