/*
 * Each user's notes on a meeting are stored as a single row keyed by meeting and user. Reading
 * checks the caller's right to see the meeting through rows::access and returns that row if there
 * is one. Writing checks the right to edit through rows::editable, then asks the database whether
 * the text is a JSON object, and upserts only when it is.
 */
#include "store/notepads.hpp"

#include "store/library_rows.hpp"

namespace skivra::server::store {

Result<std::optional<Notepad>> Notepads::read(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  auto found = rows::access(*db, caller, token);
  if (!found) return std::unexpected(found.error());
  // first_row gives an empty optional when no row matches, so a caller who may see the meeting but
  // has written nothing gets no notepad rather than an error.
  return first_row(db->query("SELECT content, updated_at FROM notepads "
                             "WHERE meeting_id = ? AND user_id = ?",
                             found->meeting.id, caller.user_id),
                   [](const Query& q) {
                     return Notepad{q.text(0), q.integer(1)};
                   });
}

Result<void> Notepads::write(const Caller& caller, std::string_view token, std::string_view content,
                             std::int64_t now) {
  auto db = database_.lease();
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  // The table's check refuses anything but a JSON object; say so plainly.
  auto valid = first_row(db->query("SELECT json_valid(?1) AND json_type(?1) = 'object'", content),
                         [](const Query& q) { return q.integer(0) == 1; });
  if (!valid) return std::unexpected(valid.error());
  // `valid` holds an optional bool, and a missing row counts as false, so anything not proven to
  // be a JSON object is refused as kInvalid.
  if (!valid->value_or(false)) return rows::refuse(library_error::kInvalid);
  // The conflict target (meeting_id, user_id) makes this replace the content and timestamp in
  // place, which keeps one notepad per user per meeting.
  return run(db->query(
      "INSERT INTO notepads (meeting_id, user_id, content, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (meeting_id, user_id) DO UPDATE SET content = excluded.content, "
      "updated_at = excluded.updated_at",
      meeting->id, caller.user_id, content, now));
}

}  // namespace skivra::server::store
