/*
 * Keeps visitor uploads in the guest_files table until a signed-in caller claims them as meetings.
 * create draws a fresh token and media key and inserts the row. set_duration and set_payed each
 * update one row by token, and changed_one turns an update that matched no row into kNotFound.
 * claim runs claim_one once per distinct token inside one transaction and returns on the first
 * error before commit is reached. claim_one copies a guest row into meetings under the same token
 * and deletes the guest row.
 */
#include "store/guest_files.hpp"

#include <set>

#include "crypto/secrets.hpp"
#include "store/library_rows.hpp"

namespace skivra::server::store {
namespace {

using rows::refuse;

// The same sizes as meetings: a claimed file keeps its token and media key.
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kMediaKeyBytes = 24;

// An error from the update is passed on unchanged. Otherwise a change count of zero means no row
// had that token, for example one already claimed and deleted, and is reported as kNotFound.
Result<void> changed_one(Connection& db, Result<void> updated) {
  if (!updated) return updated;
  if (db.changes() == 0) return refuse(library_error::kNotFound);
  return {};
}

// Claims one token; whether the caller owns a meeting of that token after it.
Result<bool> claim_one(Connection& db, const Caller& caller, const std::string& token,
                       std::int64_t now) {
  // The row reader leaves the token empty; only the other fields are used below.
  auto guest = first_row(db.query("SELECT filename, duration_ms, payed, media_key, created_at "
                                  "FROM guest_files WHERE token = ?",
                                  token),
                         [](const Query& q) {
                           return GuestFile{{},
                                            q.text(0),
                                            q.integer(1),
                                            q.integer(2) != 0,
                                            q.optional_text(3).value_or(""),
                                            q.integer(4)};
                         });
  if (!guest) return std::unexpected(guest.error());
  // No guest file has this token: it never existed, or it was claimed already. It counts as owned
  // only if a meeting with that token belongs to the caller, so a repeated hand-over by the same
  // user yields true and anyone else gets false.
  if (!*guest) {
    auto owned = first_row(
        db.query("SELECT 1 FROM meetings WHERE token = ? AND owner_id = ?", token, caller.user_id),
        [](const Query&) { return true; });
    if (!owned) return std::unexpected(owned.error());
    return owned->has_value();
  }
  const GuestFile& file = **guest;
  // An empty media key is stored as NULL, and the meeting's status is then 0 instead of kUploaded.
  const std::optional<std::string> media_key =
      file.media_key.empty() ? std::nullopt : std::optional(file.media_key);
  // The meeting keeps the guest's token and created_at and is placed in the caller's workspace;
  // only updated_at takes now.
  SKIVRA_STORE_CHECK(run(db.query(
      "INSERT INTO meetings (token, workspace_id, owner_id, title, duration_ms, status, payed, "
      "media_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      token, caller.workspace_id, caller.user_id, file.filename, file.duration_ms,
      media_key ? kUploaded : std::int64_t{0}, file.payed ? 1 : 0, media_key, file.created_at,
      now)));
  // Without this delete, a later claim of the same token would copy the file into a second meeting
  // instead of taking the ownership check above.
  SKIVRA_STORE_CHECK(run(db.query("DELETE FROM guest_files WHERE token = ?", token)));
  return true;
}

}  // namespace

// Brace order follows GuestFile: token, filename, duration 0, not paid, media key, created_at.
Result<GuestFile> GuestFiles::create(std::string_view filename, std::int64_t now) {
  GuestFile file{crypto::random_token(kTokenBytes),
                 std::string(filename),
                 0,
                 false,
                 crypto::random_token(kMediaKeyBytes),
                 now};
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO guest_files (token, filename, media_key, created_at) VALUES (?, ?, ?, ?)",
      file.token, file.filename, file.media_key, now)));
  return file;
}

Result<void> GuestFiles::set_duration(std::string_view token, std::int64_t duration_ms) {
  // A negative duration is refused before any database lease is taken.
  if (duration_ms < 0) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  return changed_one(*db, run(db->query("UPDATE guest_files SET duration_ms = ? WHERE token = ?",
                                        duration_ms, token)));
}

Result<void> GuestFiles::set_payed(std::string_view token, bool payed) {
  auto db = database_.lease();
  return changed_one(*db, run(db->query("UPDATE guest_files SET payed = ? WHERE token = ?",
                                        payed ? 1 : 0, token)));
}

// The result has an entry only for tokens with a guest row; a token given twice simply writes the
// same key again.
Result<std::map<std::string, bool>> GuestFiles::payed(const std::vector<std::string>& tokens) {
  auto db = database_.lease();
  std::map<std::string, bool> result;
  for (const std::string& token : tokens) {
    auto row = first_row(db->query("SELECT payed FROM guest_files WHERE token = ?", token),
                         [](const Query& q) { return q.integer(0) != 0; });
    if (!row) return std::unexpected(row.error());
    if (*row) result[token] = **row;
  }
  return result;
}

Result<std::vector<std::string>> GuestFiles::claim(const Caller& caller,
                                                   const std::vector<std::string>& tokens,
                                                   std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  std::vector<std::string> owned;
  // Repeated tokens are skipped. Otherwise the second pass would find the meeting just made and
  // append the token to owned a second time.
  std::set<std::string, std::less<>> seen;
  for (const std::string& token : tokens) {
    if (!seen.insert(token).second) continue;
    auto claimed = claim_one(*db, caller, token, now);
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed) owned.push_back(token);
  }
  SKIVRA_STORE_CHECK(transaction->commit());
  return owned;
}

}  // namespace skivra::server::store
