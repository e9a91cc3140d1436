/*
 * Keeps the teamspaces and folders of a workspace and decides who may see or change them.
 * Teamspace methods first resolve the caller's membership by token, through teamspace_member, or
 * owned_teamspace for owner-only changes. Folder methods resolve the folder through usable_folder,
 * which loads it with the fields its rights depend on and checks them in may_use. Every public
 * method leases one connection and passes it to these helpers. Role changes and member removal run
 * in one transaction, so the owner count and the write see the same rows.
 */
#include "store/folders.hpp"

#include <nlohmann/json.hpp>

#include "crypto/secrets.hpp"
#include "store/library_rows.hpp"

namespace skivra::server::store {
namespace {

using rows::refuse;

// Size argument passed to crypto::random_token for every token this file creates: teamspaces,
// memberships, folders and folder items.
constexpr std::size_t kTokenBytes = 16;

// Column order read_folder expects. Folder fields sit at 0 to 6, with the joined teamspace token
// at 4, then the workspace, owner and teamspace ids at 7 to 9.
#define SKIVRA_FOLDER_COLUMNS                                                            \
  "f.id, f.token, f.name, f.scope, t.token, f.icon_data, f.created_at, f.workspace_id, " \
  "f.owner_id, f.teamspace_id"
// The LEFT JOIN keeps folders that have no teamspace; their teamspace token reads as null.
#define SKIVRA_FOLDER_FROM " FROM folders f LEFT JOIN teamspaces t ON t.id = f.teamspace_id "

// A folder with what its rights depend on.
struct StoredFolder {
  // The public part returned to callers. The fields below feed may_use and are dropped before
  // results leave this file.
  Folder folder;
  std::int64_t workspace_id = 0;
  std::int64_t owner_id = 0;
  // Null unless the folder belongs to a teamspace.
  std::optional<std::int64_t> teamspace_id;
};

StoredFolder read_folder(const Query& q) {
  return StoredFolder{Folder{q.integer(0), q.text(1), q.text(2), q.text(3), q.optional_text(4),
                             q.text(5), q.integer(6)},
                      q.integer(7), q.integer(8), q.optional_integer(9)};
}

bool valid_icon(std::string_view icon_data) {
  // Parsing without exceptions yields a discarded value on malformed input, and that value is not
  // an object. Both malformed text and valid non-object JSON such as [] are therefore refused.
  const auto parsed = nlohmann::json::parse(icon_data, nullptr, false);
  return parsed.is_object();
}

// A rename or re-icon: a name, when given, is not empty; an icon is an object.
bool valid_changes(const std::optional<std::string>& name,
                   const std::optional<std::string>& icon_data) {
  // An absent value means unchanged and passes. For example, name "" with no icon is refused,
  // while both absent passes and changes nothing.
  return !(name && name->empty()) && !(icon_data && !valid_icon(*icon_data));
}

bool shared_scope(std::string_view scope) {
  return scope == kWorkspaceScope || scope == kTeamspaceScope;
}

struct Membership {
  std::int64_t teamspace_id = 0;
  std::string role;
};

// The caller's membership of a teamspace of their workspace.
Result<Membership> teamspace_member(Connection& db, const Caller& caller, std::string_view token) {
  // The LEFT JOIN keeps the teamspace row even when the caller holds no membership. This separates
  // an unknown token (no row, kNotFound) from a teamspace the caller is not in (null role,
  // kForbidden).
  auto found = first_row(
      db.query("SELECT t.id, t.workspace_id, tm.role FROM teamspaces t "
               "LEFT JOIN teamspace_members tm ON tm.teamspace_id = t.id AND tm.user_id = ?2 "
               "WHERE t.token = ?1",
               token, caller.user_id),
      [](const Query& q) { return std::tuple(q.integer(0), q.integer(1), q.optional_text(2)); });
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  const auto& [id, workspace_id, role] = **found;
  // A teamspace of another workspace is refused the same way as one the caller does not belong to.
  if (workspace_id != caller.workspace_id || !role) return refuse(library_error::kForbidden);
  return Membership{id, *role};
}

// The caller's membership of a teamspace they own; kForbidden otherwise.
Result<Membership> owned_teamspace(Connection& db, const Caller& caller, std::string_view token) {
  auto member = teamspace_member(db, caller, token);
  if (!member) return std::unexpected(member.error());
  // Non-members were already refused by teamspace_member; here any role other than the exact text
  // "owner" is refused too.
  if (member->role != "owner") return refuse(library_error::kForbidden);
  return member;
}

// The teamspace a space names, checked; none for the other scopes.
Result<std::optional<std::int64_t>> space_teamspace(Connection& db, const Caller& caller,
                                                    const Space& space) {
  // My and workspace spaces need no teamspace and yield none, so later queries bind NULL for the
  // teamspace id. Any scope other than these and the teamspace scope is kInvalid.
  if (space.scope == kMyScope || space.scope == kWorkspaceScope) {
    return std::optional<std::int64_t>();
  }
  if (space.scope != kTeamspaceScope) return refuse(library_error::kInvalid);
  auto member = teamspace_member(db, caller, space.teamspace_token);
  if (!member) return std::unexpected(member.error());
  return std::optional(member->teamspace_id);
}

// Whether the caller may see (and so use) a folder.
Result<bool> may_use(Connection& db, const Caller& caller, const StoredFolder& folder) {
  // The workspace check comes first, so a folder of another workspace is never usable, whatever
  // its scope.
  if (folder.workspace_id != caller.workspace_id) return false;
  if (folder.folder.scope == kMyScope) return folder.owner_id == caller.user_id;
  if (folder.folder.scope == kWorkspaceScope) return true;
  // Every other scope needs a membership row for the folder's teamspace. With a null teamspace_id
  // the equality never holds, no row comes back and the result is false.
  auto member = first_row(db.query("SELECT 1 FROM teamspace_members "
                                   "WHERE teamspace_id = ? AND user_id = ?",
                                   folder.teamspace_id, caller.user_id),
                          [](const Query&) { return true; });
  if (!member) return std::unexpected(member.error());
  return member->has_value();
}

// Lookup by token, then rights. An unknown token is kNotFound, and a folder the caller may not use
// is kForbidden.
Result<StoredFolder> usable_folder(Connection& db, const Caller& caller, std::string_view token) {
  auto found = first_row(
      db.query("SELECT " SKIVRA_FOLDER_COLUMNS SKIVRA_FOLDER_FROM "WHERE f.token = ?", token),
      read_folder);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  auto allowed = may_use(db, caller, **found);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed) return refuse(library_error::kForbidden);
  return std::move(**found);
}

// Reads a folder by id without checking rights. Used after this file's own writes, whose rights
// were already checked, to return the stored row with its teamspace token.
Result<Folder> folder_by_id(Connection& db, std::int64_t id) {
  auto found =
      first_row(db.query("SELECT " SKIVRA_FOLDER_COLUMNS SKIVRA_FOLDER_FROM "WHERE f.id = ?", id),
                read_folder);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  return std::move((*found)->folder);
}

}  // namespace

Result<Teamspace> Folders::create_teamspace(const Caller& caller, std::string_view name,
                                            std::string_view icon_data, std::int64_t now) {
  // Input is validated before a connection is leased.
  if (name.empty() || !valid_icon(icon_data)) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  auto transaction = db->begin();
  // The teamspace insert and the creator's owner membership share one transaction, so a failure of
  // the second insert also rolls back the teamspace.
  if (!transaction) return std::unexpected(transaction.error());
  const std::string token = crypto::random_token(kTokenBytes);
  SKIVRA_STORE_CHECK(
      run(db->query("INSERT INTO teamspaces (token, workspace_id, name, icon_data, created_at) "
                    "VALUES (?, ?, ?, ?, ?)",
                    token, caller.workspace_id, name, icon_data, now)));
  // Reads the rowid of the teamspace insert just run on this same leased connection.
  const std::int64_t id = db->last_insert_id();
  SKIVRA_STORE_CHECK(run(
      db->query("INSERT INTO teamspace_members (token, teamspace_id, user_id, role, created_at) "
                "VALUES (?, ?, ?, 'owner', ?)",
                crypto::random_token(kTokenBytes), id, caller.user_id, now)));
  SKIVRA_STORE_CHECK(transaction->commit());
  return Teamspace{id, token, std::string(name), std::string(icon_data), "owner", now};
}

Result<void> Folders::add_teamspace_member(const Caller& caller, std::string_view teamspace_token,
                                           std::int64_t user_id, std::string_view role,
                                           std::int64_t now) {
  // Only the roles "owner" and "member" are accepted.
  if (role != "owner" && role != "member") return refuse(library_error::kInvalid);
  auto db = database_.lease();
  auto member = owned_teamspace(*db, caller, teamspace_token);
  if (!member) return std::unexpected(member.error());
  // The user being added must already be a member of the caller's workspace.
  auto in_workspace = first_row(db->query("SELECT 1 FROM memberships "
                                          "WHERE workspace_id = ? AND user_id = ?",
                                          caller.workspace_id, user_id),
                                [](const Query&) { return true; });
  if (!in_workspace) return std::unexpected(in_workspace.error());
  if (!*in_workspace) return refuse(library_error::kForbidden);
  // For a user who is already a member, only the role changes. The freshly made token is
  // discarded, and the existing token and created_at stay.
  return run(
      db->query("INSERT INTO teamspace_members (token, teamspace_id, user_id, role, created_at) "
                "VALUES (?, ?, ?, ?, ?) ON CONFLICT (teamspace_id, user_id) DO UPDATE SET role = "
                "excluded.role",
                crypto::random_token(kTokenBytes), member->teamspace_id, user_id, role, now));
}

Result<Teamspace> Folders::update_teamspace(const Caller& caller, std::string_view teamspace_token,
                                            const std::optional<std::string>& name,
                                            const std::optional<std::string>& icon_data) {
  // An invalid change is refused before the caller's ownership is looked up.
  if (!valid_changes(name, icon_data)) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  auto member = owned_teamspace(*db, caller, teamspace_token);
  if (!member) return std::unexpected(member.error());
  // coalesce keeps the stored value when its parameter binds NULL, so an absent name or icon
  // leaves that column untouched.
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE teamspaces SET name = coalesce(?, name), "
                    "icon_data = coalesce(?, icon_data) WHERE id = ?",
                    name, icon_data, member->teamspace_id)));
  // The caller's role is bound as a select value so that the returned Teamspace carries it.
  auto updated = first_row(
      db->query("SELECT id, token, name, icon_data, ?, created_at FROM teamspaces WHERE id = ?",
                member->role, member->teamspace_id),
      [](const Query& q) {
        return Teamspace{q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), q.integer(5)};
      });
  if (!updated) return std::unexpected(updated.error());
  if (!*updated) return refuse(library_error::kNotFound);
  return std::move(**updated);
}

Result<void> Folders::remove_teamspace(const Caller& caller, std::string_view teamspace_token) {
  auto db = database_.lease();
  auto member = owned_teamspace(*db, caller, teamspace_token);
  if (!member) return std::unexpected(member.error());
  // Only owners reach this delete; owned_teamspace refused everyone else.
  return run(db->query("DELETE FROM teamspaces WHERE id = ?", member->teamspace_id));
}

Result<std::vector<TeamspaceMember>> Folders::teamspace_members(const Caller& caller,
                                                                std::string_view teamspace_token) {
  auto db = database_.lease();
  // Any member, not only owners, may list the members of a teamspace.
  auto member = teamspace_member(*db, caller, teamspace_token);
  if (!member) return std::unexpected(member.error());
  // The boolean role != 'owner' is 0 for owners, so they sort first, then by join time and id.
  return all_rows(db->query("SELECT tm.token, u.token, u.name, u.email, tm.role "
                            "FROM teamspace_members tm JOIN users u ON u.id = tm.user_id "
                            "WHERE tm.teamspace_id = ? "
                            "ORDER BY tm.role != 'owner', tm.created_at, tm.id",
                            member->teamspace_id),
                  [](const Query& q) {
                    return TeamspaceMember{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4)};
                  });
}

namespace {

struct TeamspaceSeat {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string role;
  std::string teamspace_token;
};

// A membership of a teamspace by its token, with what the caller may do to
// it: the caller must belong to that teamspace.
Result<std::pair<TeamspaceSeat, Membership>> seat_for(Connection& db, const Caller& caller,
                                                      std::string_view member_token) {
  // The seat is found by its own token alone. teamspace_member on the seat's teamspace then
  // refuses callers outside that teamspace or workspace.
  auto seat = first_row(db.query("SELECT tm.id, tm.user_id, tm.role, t.token "
                                 "FROM teamspace_members tm "
                                 "JOIN teamspaces t ON t.id = tm.teamspace_id WHERE tm.token = ?",
                                 member_token),
                        [](const Query& q) {
                          return TeamspaceSeat{q.integer(0), q.integer(1), q.text(2), q.text(3)};
                        });
  if (!seat) return std::unexpected(seat.error());
  if (!*seat) return refuse(library_error::kNotFound);
  auto mine = teamspace_member(db, caller, (*seat)->teamspace_token);
  if (!mine) return std::unexpected(mine.error());
  return std::pair(std::move(**seat), std::move(*mine));
}

// Counts owners only when the seat is itself an owner. With two owners, demoting or removing one
// is allowed; with one, the count of 1 marks the seat as last and the change is refused.
Result<bool> last_owner(Connection& db, const TeamspaceSeat& seat, std::int64_t teamspace_id) {
  if (seat.role != "owner") return false;
  auto owners = first_row(db.query("SELECT COUNT(*) FROM teamspace_members "
                                   "WHERE teamspace_id = ? AND role = 'owner'",
                                   teamspace_id),
                          [](const Query& q) { return q.integer(0); });
  if (!owners) return std::unexpected(owners.error());
  return owners->value_or(0) <= 1;
}

}  // namespace

Result<void> Folders::update_teamspace_member(const Caller& caller, std::string_view member_token,
                                              std::string_view role) {
  if (role != "owner" && role != "member") return refuse(library_error::kInvalid);
  auto db = database_.lease();
  // The transaction spans the owner count and the update, so two concurrent demotions cannot each
  // count the other as a remaining owner.
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto found = seat_for(*db, caller, member_token);
  if (!found) return std::unexpected(found.error());
  const auto& [seat, mine] = *found;
  // Only owners may change roles, their own included.
  if (mine.role != "owner") return refuse(library_error::kForbidden);
  // Setting the role a member already has returns without writing, and the transaction rolls back
  // with nothing changed. This also lets the sole owner be set to "owner" without a last-owner
  // refusal.
  if (seat.role == role) return {};
  auto last = last_owner(*db, seat, mine.teamspace_id);
  if (!last) return std::unexpected(last.error());
  if (*last) return refuse(kLastTeamspaceOwner);
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE teamspace_members SET role = ? WHERE id = ?", role, seat.id)));
  return transaction->commit();
}

Result<void> Folders::remove_teamspace_member(const Caller& caller, std::string_view member_token) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto found = seat_for(*db, caller, member_token);
  if (!found) return std::unexpected(found.error());
  const auto& [seat, mine] = *found;
  // Owners may remove anyone, and any member may remove themselves. The last-owner rule below
  // still applies, so the sole owner cannot leave.
  if (mine.role != "owner" && seat.user_id != caller.user_id) {
    return refuse(library_error::kForbidden);
  }
  auto last = last_owner(*db, seat, mine.teamspace_id);
  if (!last) return std::unexpected(last.error());
  if (*last) return refuse(kLastTeamspaceOwner);
  SKIVRA_STORE_CHECK(run(db->query("DELETE FROM teamspace_members WHERE id = ?", seat.id)));
  return transaction->commit();
}

// Lists only teamspaces of the caller's workspace that the caller belongs to, with the caller's
// role in each, oldest first.
Result<std::vector<Teamspace>> Folders::teamspaces(const Caller& caller) {
  auto db = database_.lease();
  return all_rows(
      db->query("SELECT t.id, t.token, t.name, t.icon_data, tm.role, t.created_at "
                "FROM teamspaces t JOIN teamspace_members tm ON tm.teamspace_id = t.id "
                "WHERE t.workspace_id = ? AND tm.user_id = ? ORDER BY t.created_at, t.id",
                caller.workspace_id, caller.user_id),
      [](const Query& q) {
        return Teamspace{q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), q.integer(5)};
      });
}

Result<Folder> Folders::create(const Caller& caller, const Space& space, std::string_view name,
                               std::string_view icon_data, std::int64_t now) {
  if (name.empty() || !valid_icon(icon_data)) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  // For a teamspace space this also checks that the caller is a member before the folder is
  // created there.
  auto teamspace = space_teamspace(*db, caller, space);
  if (!teamspace) return std::unexpected(teamspace.error());
  // owner_id is the creator for every scope, but may_use consults it only for the my scope.
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO folders (token, workspace_id, scope, owner_id, teamspace_id, name, icon_data, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      crypto::random_token(kTokenBytes), caller.workspace_id, space.scope, caller.user_id,
      *teamspace, name, icon_data, now)));
  // The row is read again by id so the result includes the joined teamspace token.
  return folder_by_id(*db, db->last_insert_id());
}

Result<std::vector<Folder>> Folders::list(const Caller& caller, const Space& space) {
  auto db = database_.lease();
  auto teamspace = space_teamspace(*db, caller, space);
  if (!teamspace) return std::unexpected(teamspace.error());
  // ?2 is reused in the conditions. When it equals 'my', only folders owned by ?3 remain; when it
  // equals 'teamspace', only those of teamspace ?4. Other scopes take the workspace and scope
  // filters alone.
  auto folders = all_rows(
      db->query(
          "SELECT " SKIVRA_FOLDER_COLUMNS SKIVRA_FOLDER_FROM
          "WHERE f.workspace_id = ?1 AND f.scope = ?2 "
          "AND (?2 != 'my' OR f.owner_id = ?3) AND (?2 != 'teamspace' OR f.teamspace_id = ?4) "
          "ORDER BY f.created_at, f.id",
          caller.workspace_id, space.scope, caller.user_id, *teamspace),
      read_folder);
  if (!folders) return std::unexpected(folders.error());
  std::vector<Folder> result;
  result.reserve(folders->size());
  // The rights fields are dropped; only the Folder part is returned.
  for (auto& stored : *folders) result.push_back(std::move(stored.folder));
  return result;
}

Result<Folder> Folders::update(const Caller& caller, std::string_view folder_token,
                               const std::optional<std::string>& name,
                               const std::optional<std::string>& icon_data) {
  if (!valid_changes(name, icon_data)) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  auto folder = usable_folder(*db, caller, folder_token);
  if (!folder) return std::unexpected(folder.error());
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE folders SET name = coalesce(?, name), "
                    "icon_data = coalesce(?, icon_data) WHERE id = ?",
                    name, icon_data, folder->folder.id)));
  return folder_by_id(*db, folder->folder.id);
}

Result<void> Folders::remove(const Caller& caller, std::string_view folder_token) {
  auto db = database_.lease();
  auto folder = usable_folder(*db, caller, folder_token);
  if (!folder) return std::unexpected(folder.error());
  return run(db->query("DELETE FROM folders WHERE id = ?", folder->folder.id));
}

Result<void> Folders::add_meeting(const Caller& caller, std::string_view meeting_token,
                                  std::string_view folder_token, std::int64_t now) {
  auto db = database_.lease();
  // The caller must be able to edit the meeting and to use the folder.
  auto meeting = rows::editable(*db, caller, meeting_token);
  if (!meeting) return std::unexpected(meeting.error());
  auto folder = usable_folder(*db, caller, folder_token);
  if (!folder) return std::unexpected(folder.error());
  // Adding a meeting already in the folder does nothing and still succeeds. The meeting's own
  // creation time is copied into the item.
  return run(db->query(
      "INSERT INTO folder_items (token, folder_id, meeting_id, created_at, meeting_created_at) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (folder_id, meeting_id) DO NOTHING",
      crypto::random_token(kTokenBytes), folder->folder.id, meeting->id, now, meeting->created_at));
}

Result<void> Folders::remove_meeting(const Caller& caller, std::string_view meeting_token,
                                     std::string_view folder_token) {
  auto db = database_.lease();
  auto meeting = rows::editable(*db, caller, meeting_token);
  if (!meeting) return std::unexpected(meeting.error());
  auto folder = usable_folder(*db, caller, folder_token);
  if (!folder) return std::unexpected(folder.error());
  // Removing a meeting that is not in the folder deletes nothing and still succeeds.
  return run(db->query("DELETE FROM folder_items WHERE folder_id = ? AND meeting_id = ?",
                       folder->folder.id, meeting->id));
}

Result<MeetingFolders> Folders::folders_of(const Caller& caller, std::string_view meeting_token) {
  auto db = database_.lease();
  // Only access to the meeting is checked here, through rows::access, not rows::editable as in
  // add_meeting and remove_meeting.
  auto found = rows::access(*db, caller, meeting_token);
  if (!found) return std::unexpected(found.error());
  // The item's token and time take columns 0 and 1, so the folder columns start at 2, two places
  // later than in read_folder.
  auto mapped = all_rows(db->query("SELECT fi.token, fi.created_at, " SKIVRA_FOLDER_COLUMNS
                                   " FROM folder_items fi JOIN folders f ON f.id = fi.folder_id "
                                   "LEFT JOIN teamspaces t ON t.id = f.teamspace_id "
                                   "WHERE fi.meeting_id = ? ORDER BY fi.created_at, fi.id",
                                   found->meeting.id),
                         [](const Query& q) {
                           StoredFolder folder{Folder{q.integer(2), q.text(3), q.text(4), q.text(5),
                                                      q.optional_text(6), q.text(7), q.integer(8)},
                                               q.integer(9), q.integer(10), q.optional_integer(11)};
                           return std::tuple(q.text(0), q.integer(1), std::move(folder));
                         });
  if (!mapped) return std::unexpected(mapped.error());
  MeetingFolders result;
  for (auto& [token, created_at, folder] : *mapped) {
    // Sharing counts every shared folder, also those the caller is not in.
    const std::string& scope = folder.folder.scope;
    if (shared_scope(scope)) {
      result.has_shared_folder = true;
      // Each shared scope appears once in shared_folder_scopes, in the order first met.
      if (std::ranges::find(result.shared_folder_scopes, scope) ==
          result.shared_folder_scopes.end()) {
        result.shared_folder_scopes.push_back(scope);
      }
    }
    // Runs one membership query per teamspace folder the meeting is in.
    auto allowed = may_use(*db, caller, folder);
    if (!allowed) return std::unexpected(allowed.error());
    if (*allowed) {
      result.mappings.push_back(
          FolderMapping{token, found->meeting.token, created_at, std::move(folder.folder)});
    }
  }
  return result;
}

Result<MeetingPage> Folders::space_meetings(const Caller& caller, const Space& space, Page page) {
  // The page is clamped once, before either path, so the my scope also hands the clamped page to
  // Meetings::mine.
  page = rows::clamp(page);
  // The my scope goes to Meetings::mine before this method takes a lease of its own.
  if (space.scope == kMyScope) return Meetings(database_).mine(caller, page);
  auto db = database_.lease();
  auto teamspace = space_teamspace(*db, caller, space);
  if (!teamspace) return std::unexpected(teamspace.error());
  // EXISTS lists a meeting once however many matching folders hold it. One row beyond page.limit
  // is requested, and rows::read_page receives the page along with the query.
  return rows::read_page(
      db->query("SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM
                "WHERE m.workspace_id = ?1 AND EXISTS (SELECT 1 FROM folder_items fi "
                "JOIN folders f ON f.id = fi.folder_id WHERE fi.meeting_id = m.id "
                "AND f.scope = ?2 AND (?2 != 'teamspace' OR f.teamspace_id = ?3)) "
                "ORDER BY m.created_at DESC, m.id DESC LIMIT ?4 OFFSET ?5",
                caller.workspace_id, space.scope, *teamspace, page.limit + 1, page.offset),
      page);
}

Result<MeetingPage> Folders::folder_meetings(const Caller& caller, std::string_view folder_token,
                                             Page page) {
  page = rows::clamp(page);
  auto db = database_.lease();
  auto folder = usable_folder(*db, caller, folder_token);
  if (!folder) return std::unexpected(folder.error());
  // The folder must be usable first. Its meetings then come from rows::kFolderSql, bound to the
  // folder id, with the same extra row beyond the limit.
  return rows::read_page(
      db->query(rows::kFolderSql, folder->folder.id, page.limit + 1, page.offset), page);
}

}  // namespace skivra::server::store
