#pragma once
// Who belongs to a workspace and with which role: role changes, removal,
// leaving, and invitations by e-mail.
//
// Roles: "owner" and "admin" manage the workspace; "member" does not. An
// admin never touches an owner and never makes one. Every workspace keeps at
// least one owner, and nobody leaves their only workspace.

#include <cstdint>
#include <string>
#include <string_view>

#include "store/accounts.hpp"

namespace skivra::server::store {

namespace workspace_error {
inline constexpr std::string_view kNotFound = "workspace: no such member";
inline constexpr std::string_view kForbidden = "workspace: the caller's role does not allow this";
inline constexpr std::string_view kLastOwner = "workspace: the last owner must stay";
inline constexpr std::string_view kLastWorkspace = "workspace: the caller's only workspace";
inline constexpr std::string_view kInvalid = "workspace: invalid value";
inline constexpr std::string_view kInvitationUnavailable =
    "workspace: invitation unknown, used or expired";
inline constexpr std::string_view kInvitationOtherAddress =
    "workspace: invitation is for another address";
}  // namespace workspace_error

// The caller as a member of the workspace a call acts on.
struct Actor {
  std::int64_t user_id = 0;
  std::int64_t workspace_id = 0;
  std::string role;
};

bool can_manage(std::string_view role);

class Workspaces {
 public:
  explicit Workspaces(Database& database) : database_(database) {}

  // Changes the role of the member whose user token is `user_token`.
  Result<void> change_role(const Actor& actor, std::string_view user_token, std::string_view role);
  // Removes a member; a member naming themselves leaves. The member's
  // teamspace places in this workspace go with it; a teamspace left without
  // an owner gets its longest-standing member as owner.
  Result<void> remove_member(const Actor& actor, std::string_view user_token);

  // Records an invitation of `email` (normalised) under the hash of its
  // token; an earlier unused invitation of the address to this workspace is
  // replaced. False when the address already belongs to a member: nothing
  // is recorded and nothing should be sent.
  Result<bool> invite(const Actor& actor, std::string_view email, std::string_view role,
                      std::string_view token_hash, std::int64_t now, std::int64_t expires_at);
  // Makes `user` a member of the invitation's workspace and uses the
  // invitation up. Returns the workspace's id.
  Result<std::int64_t> accept(std::string_view token_hash, const User& user, std::int64_t now);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
