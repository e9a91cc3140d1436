/*
 * Applies a workspace's membership rules, each public call inside one transaction on a leased
 * connection. Each call checks the actor's role against the target member's role, consults owner
 * and membership counts where a removal or demotion could leave none, then writes and commits. An
 * early return skips the commit, so a refusal writes nothing through that transaction. The unnamed
 * helpers resolve a member by user token and count rows. Refusals are workspace_error texts
 * returned through the same std::unexpected<std::string> channel as database errors.
 */
#include "store/workspaces.hpp"

namespace skivra::server::store {
namespace {

// Copies a fixed error text into the failure side of a Result.
std::unexpected<std::string> refuse(std::string_view error) {
  return std::unexpected(std::string(error));
}

// The member a call acts on: their user id and their current role in this workspace.
struct Target {
  std::int64_t user_id = 0;
  std::string role;
};

// Joins through memberships, so a user token that exists but is outside this workspace is refused
// as kNotFound, not treated as a database error.
Result<Target> member_of(Connection& db, std::int64_t workspace_id, std::string_view user_token) {
  auto found = first_row(db.query("SELECT u.id, m.role FROM memberships m "
                                  "JOIN users u ON u.id = m.user_id "
                                  "WHERE m.workspace_id = ? AND u.token = ?",
                                  workspace_id, user_token),
                         [](const Query& q) {
                           return Target{q.integer(0), q.text(1)};
                         });
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(workspace_error::kNotFound);
  return std::move(**found);
}

Result<std::int64_t> count(Connection& db, const char* sql, std::int64_t a) {
  auto counted = first_row(db.query(sql, a), [](const Query& q) { return q.integer(0); });
  if (!counted) return std::unexpected(counted.error());
  // value_or(0) covers a query that returns no row.
  return counted->value_or(0);
}

Result<std::int64_t> owner_count(Connection& db, std::int64_t workspace_id) {
  return count(db, "SELECT COUNT(*) FROM memberships WHERE workspace_id = ? AND role = 'owner'",
               workspace_id);
}

// Only these three strings are roles; anything else, the empty string included, is refused as
// kInvalid by change_role.
bool known_role(std::string_view role) {
  return role == "owner" || role == "admin" || role == "member";
}

}  // namespace

bool can_manage(std::string_view role) { return role == "owner" || role == "admin"; }

Result<void> Workspaces::change_role(const Actor& actor, std::string_view user_token,
                                     std::string_view role) {
  // Both refusals are checked before a connection is leased, so they need no database work.
  if (!known_role(role)) return refuse(workspace_error::kInvalid);
  if (!can_manage(actor.role)) return refuse(workspace_error::kForbidden);
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto target = member_of(*db, actor.workspace_id, user_token);
  if (!target) return std::unexpected(target.error());
  // An unchanged role succeeds without writing, and before the owner checks below, so an admin who
  // sets an owner to "owner" gets success and no change.
  if (target->role == role) return {};
  // An admin may neither change an owner's role nor grant "owner"; an admin raising a member to
  // owner is kForbidden.
  if (actor.role != "owner" && (target->role == "owner" || role == "owner")) {
    return refuse(workspace_error::kForbidden);
  }
  // Demoting the only owner is refused: with one owner counted, kLastOwner.
  if (target->role == "owner") {
    auto owners = owner_count(*db, actor.workspace_id);
    if (!owners) return std::unexpected(owners.error());
    if (*owners <= 1) return refuse(workspace_error::kLastOwner);
  }
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE memberships SET role = ? WHERE workspace_id = ? AND user_id = ?", role,
                    actor.workspace_id, target->user_id)));
  return transaction->commit();
}

Result<void> Workspaces::remove_member(const Actor& actor, std::string_view user_token) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto target = member_of(*db, actor.workspace_id, user_token);
  if (!target) return std::unexpected(target.error());
  // Anyone may remove themselves; the role checks apply only when the target is someone else.
  const bool leaving = target->user_id == actor.user_id;
  if (!leaving) {
    if (!can_manage(actor.role)) return refuse(workspace_error::kForbidden);
    if (target->role == "owner" && actor.role != "owner") {
      return refuse(workspace_error::kForbidden);
    }
  }
  // This holds for leaving too: the only owner can neither leave nor be removed.
  if (target->role == "owner") {
    auto owners = owner_count(*db, actor.workspace_id);
    if (!owners) return std::unexpected(owners.error());
    if (*owners <= 1) return refuse(workspace_error::kLastOwner);
  }
  // Counts the leaver's memberships in every workspace; removing someone else whose only workspace
  // this is goes ahead.
  if (leaving) {
    auto workspaces =
        count(*db, "SELECT COUNT(*) FROM memberships WHERE user_id = ?", actor.user_id);
    if (!workspaces) return std::unexpected(workspaces.error());
    if (*workspaces <= 1) return refuse(workspace_error::kLastWorkspace);
  }

  // The membership goes first, so the default-workspace update below can no longer choose this
  // workspace.
  SKIVRA_STORE_CHECK(run(db->query("DELETE FROM memberships WHERE workspace_id = ? AND user_id = ?",
                                   actor.workspace_id, target->user_id)));
  // The teamspaces the member owned alone keep an owner: the longest-standing
  // other member, so somebody can still manage them.
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE teamspace_members SET role = 'owner' WHERE id IN ("
                    "SELECT (SELECT o.id FROM teamspace_members o WHERE o.teamspace_id = t.id "
                    "AND o.user_id != ?2 ORDER BY o.created_at, o.id LIMIT 1) "
                    "FROM teamspaces t JOIN teamspace_members mine ON mine.teamspace_id = t.id "
                    "AND mine.user_id = ?2 AND mine.role = 'owner' WHERE t.workspace_id = ?1 "
                    "AND NOT EXISTS (SELECT 1 FROM teamspace_members x WHERE x.teamspace_id = t.id "
                    "AND x.role = 'owner' AND x.user_id != ?2))",
                    actor.workspace_id, target->user_id)));
  // The teamspace rows are deleted only after the promotion, whose query looks for the member's
  // own owner rows; a teamspace with no other member gets no owner because its subquery yields
  // NULL and matches no id.
  SKIVRA_STORE_CHECK(
      run(db->query("DELETE FROM teamspace_members WHERE user_id = ?2 AND teamspace_id IN "
                    "(SELECT id FROM teamspaces WHERE workspace_id = ?1)",
                    actor.workspace_id, target->user_id)));
  // A default workspace the user no longer belongs to would be chosen for
  // calls without the workspace header.
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE users SET default_workspace_id = (SELECT workspace_id FROM memberships "
                    "WHERE user_id = ?2 ORDER BY created_at, workspace_id LIMIT 1) "
                    "WHERE id = ?2 AND default_workspace_id = ?1",
                    actor.workspace_id, target->user_id)));
  // If the removed user has no membership left, the default-workspace subquery yields NULL and
  // default_workspace_id becomes NULL.
  return transaction->commit();
}

Result<bool> Workspaces::invite(const Actor& actor, std::string_view email, std::string_view role,
                                std::string_view token_hash, std::int64_t now,
                                std::int64_t expires_at) {
  // An invitation can never grant "owner".
  if (role != "admin" && role != "member") return refuse(workspace_error::kInvalid);
  if (!can_manage(actor.role)) return refuse(workspace_error::kForbidden);
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  // Looks for the address as an exact text match against users.email, so callers must pass it
  // already normalised.
  auto member = first_row(db->query("SELECT 1 FROM memberships m JOIN users u ON u.id = m.user_id "
                                    "WHERE m.workspace_id = ? AND u.email = ?",
                                    actor.workspace_id, email),
                          [](const Query&) { return true; });
  if (!member) return std::unexpected(member.error());
  if (*member) return false;
  // Only unaccepted invitations are replaced; accepted ones stay as a record.
  SKIVRA_STORE_CHECK(run(db->query(
      "DELETE FROM invitations WHERE workspace_id = ? AND email = ? AND accepted_at IS NULL",
      actor.workspace_id, email)));
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO invitations (token_hash, workspace_id, email, role, invited_by, created_at, "
      "expires_at, accepted_at, accepted_by) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL)",
      Blob{token_hash}, actor.workspace_id, email, role, actor.user_id, now, expires_at)));
  // True is returned only after the commit succeeds.
  SKIVRA_STORE_CHECK(transaction->commit());
  return true;
}

Result<std::int64_t> Workspaces::accept(std::string_view token_hash, const User& user,
                                        std::int64_t now) {
  struct Invitation {
    std::int64_t id = 0;
    std::int64_t workspace_id = 0;
    std::string email;
    std::string role;
  };
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto found =
      first_row(db->query("SELECT id, workspace_id, email, role FROM invitations "
                          "WHERE token_hash = ? AND accepted_at IS NULL AND expires_at > ?",
                          Blob{token_hash}, now),
                [](const Query& q) {
                  return Invitation{q.integer(0), q.integer(1), q.text(2), q.text(3)};
                });
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(workspace_error::kInvitationUnavailable);
  // Left unused: the invited person may still accept it.
  if ((*found)->email != user.email) return refuse(workspace_error::kInvitationOtherAddress);
  // If the user is already a member, the existing role is kept, and the invitation is still marked
  // as used below.
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO memberships (workspace_id, user_id, role, created_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (workspace_id, user_id) DO NOTHING",
      (*found)->workspace_id, user.id, (*found)->role, now)));
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE invitations SET accepted_at = ?, accepted_by = ? WHERE id = ?", now,
                    user.id, (*found)->id)));
  SKIVRA_STORE_CHECK(transaction->commit());
  // The id comes from the row read before the commit.
  return (*found)->workspace_id;
}

}  // namespace skivra::server::store
