/*
 * Shared helpers for the meeting store. read_meeting maps the SKIVRA_MEETING_COLUMNS row to a
 * Meeting, and clamp with read_page turn a limit into limit + 1 rows and a has_more flag. access
 * settles a caller's rights to one meeting, and editable narrows that to owners.
 */
#include "store/library_rows.hpp"

#include <algorithm>

namespace skivra::server::store::rows {

Meeting read_meeting(const Query& q) {
  Meeting m;
  m.id = q.integer(0);
  m.token = q.text(1);
  m.workspace_id = q.integer(2);
  m.owner_id = q.integer(3);
  m.title = q.text(4);
  m.language = q.optional_text(5);
  m.duration_ms = q.integer(6);
  m.status = q.integer(7);
  m.payed = q.integer(8) != 0;
  m.permission = q.text(9);
  m.extra = q.text(10);
  m.media_key = q.optional_text(11);
  m.summary = q.optional_text(12);
  m.outline = q.optional_text(13);
  m.insights = q.optional_text(14);
  // A calendar entry exists only when calendar_title is not null; a null start or end becomes 0.
  if (auto title = q.optional_text(15)) {
    m.calendar = CalendarMeeting{*title, q.optional_integer(16).value_or(0),
                                 q.optional_integer(17).value_or(0)};
  }
  m.created_at = q.integer(18);
  m.updated_at = q.integer(19);
  m.creator_name = q.text(20);
  m.creator_email = q.text(21);
  return m;
}

Page clamp(Page page) {
  // A limit of 0 becomes 1, one above kMaxPageSize becomes kMaxPageSize, and a negative offset
  // becomes 0.
  return Page{std::clamp(page.limit, 1, kMaxPageSize), std::max<std::int64_t>(page.offset, 0)};
}

Result<MeetingPage> read_page(Result<Query> q, Page page) {
  auto meetings = all_rows(std::move(q), read_meeting);
  if (!meetings) return std::unexpected(meetings.error());
  MeetingPage result;
  // The query asked for limit + 1 rows; with limit 20 and 21 rows back, has_more is set and the
  // 21st row is dropped.
  result.has_more = std::ssize(*meetings) > page.limit;
  if (result.has_more) meetings->resize(static_cast<std::size_t>(page.limit));
  result.meetings = std::move(*meetings);
  return result;
}

std::unexpected<std::string> refuse(std::string_view error) {
  return std::unexpected(std::string(error));
}

Result<MeetingAccess> access(Connection& db, const Caller& caller, std::string_view token) {
  auto found = first_row(
      db.query("SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM "WHERE m.token = ?", token),
      read_meeting);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  Meeting& meeting = **found;
  // Checked in order: missing, other workspace, owner (may edit), not private (read only), then
  // private meetings must pass the listing rule.
  if (meeting.workspace_id != caller.workspace_id) return refuse(library_error::kForbidden);
  if (meeting.owner_id == caller.user_id) return MeetingAccess{std::move(meeting), true};
  if (meeting.permission != "private") return MeetingAccess{std::move(meeting), false};
  // ?1 and ?2 are the user and workspace that SKIVRA_MEETING_LISTED expects; ?3 is this meeting.
  auto listed =
      first_row(db.query("SELECT 1 FROM meetings m WHERE m.id = ?3 AND" SKIVRA_MEETING_LISTED,
                         caller.user_id, caller.workspace_id, meeting.id),
                [](const Query&) { return true; });
  if (!listed) return std::unexpected(listed.error());
  if (!*listed) return refuse(library_error::kForbidden);
  return MeetingAccess{std::move(meeting), false};
}

Result<Meeting> editable(Connection& db, const Caller& caller, std::string_view token) {
  auto found = access(db, caller, token);
  if (!found) return std::unexpected(found.error());
  // can_edit is true only for the owner, so everyone else is refused here.
  if (!found->can_edit) return refuse(library_error::kForbidden);
  return std::move(found->meeting);
}

}  // namespace skivra::server::store::rows
