#pragma once
// What meetings.cpp, folders.cpp and people.cpp share: the meeting columns,
// the rule of which meetings a caller sees, paging and the access check.
// Internal to the store.

#include <string_view>
#include <vector>

#include "store/meetings.hpp"

// The columns read_meeting() reads, from `meetings m JOIN users u`.
#define SKIVRA_MEETING_COLUMNS                                                                \
  "m.id, m.token, m.workspace_id, m.owner_id, m.title, m.language, m.duration_ms, m.status, " \
  "m.payed, m.permission, m.extra, m.media_key, m.summary, m.outline, m.insights, "           \
  "m.calendar_title, m.calendar_start_at, m.calendar_end_at, m.created_at, m.updated_at, "    \
  "u.name, u.email"
#define SKIVRA_MEETING_FROM " FROM meetings m JOIN users u ON u.id = m.owner_id "

// A meeting `m` of workspace ?2 that user ?1 sees in lists: one of their own,
// or one in a folder of the shared space or of a teamspace they belong to.
#define SKIVRA_MEETING_LISTED                                                                    \
  " m.workspace_id = ?2 AND (m.owner_id = ?1 OR EXISTS (SELECT 1 FROM folder_items fi "          \
  "JOIN folders f ON f.id = fi.folder_id WHERE fi.meeting_id = m.id AND (f.scope = 'workspace' " \
  "OR (f.scope = 'teamspace' AND EXISTS (SELECT 1 FROM teamspace_members tm "                    \
  "WHERE tm.teamspace_id = f.teamspace_id AND tm.user_id = ?1))))) "

namespace skivra::server::store::rows {

// The list queries whose plans the tests check. The personal list and the
// home feed: user ?1, workspace ?2, limit ?3, offset ?4.
inline constexpr char kMineSql[] = "SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM
                                   "WHERE m.workspace_id = ?2 AND m.owner_id = ?1 "
                                   "ORDER BY m.created_at DESC, m.id DESC LIMIT ?3 OFFSET ?4";
inline constexpr char kHomeFeedSql[] =
    "SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM "WHERE" SKIVRA_MEETING_LISTED
    "ORDER BY m.created_at DESC, m.id DESC LIMIT ?3 OFFSET ?4";
// A folder's meetings: folder ?1, limit ?2, offset ?3. The mapping's copy of
// the creation time orders them, so the folder's index is walked, not sorted.
inline constexpr char kFolderSql[] =
    "SELECT " SKIVRA_MEETING_COLUMNS
    " FROM folder_items fi JOIN meetings m ON m.id = fi.meeting_id JOIN users u ON u.id = "
    "m.owner_id WHERE fi.folder_id = ?1 "
    "ORDER BY fi.meeting_created_at DESC, fi.meeting_id DESC LIMIT ?2 OFFSET ?3";

Meeting read_meeting(const Query& q);

// `page` brought into range; the query is then run for limit + 1 rows.
Page clamp(Page page);

// Reads up to page.limit + 1 meetings into a page.
Result<MeetingPage> read_page(Result<Query> q, Page page);

// The meeting of `token` with the caller's rights, or kNotFound/kForbidden.
Result<MeetingAccess> access(Connection& db, const Caller& caller, std::string_view token);
// The same, refused unless the caller may change it.
Result<Meeting> editable(Connection& db, const Caller& caller, std::string_view token);

std::unexpected<std::string> refuse(std::string_view error);

// A new meeting of the caller, inside the caller's transaction (meetings.cpp).
Result<Meeting> insert_meeting(Connection& db, const Caller& caller, const NewMeeting& meeting,
                               std::int64_t now);
// Makes the meeting's transcript `sentences`, keeping the rows at its start
// that did not change (meetings.cpp).
Result<void> replace_sentences(Connection& db, std::int64_t meeting_id,
                               const std::vector<Sentence>& sentences);

}  // namespace skivra::server::store::rows
