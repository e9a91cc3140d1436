/*
 * Registers the workspace routes: listing, inviting, changing the role of and removing members of
 * the acting workspace, renaming it, creating a workspace and accepting an invitation. Member
 * routes go through as_member, which resolves the acting workspace after sign-in and passes its
 * membership to the handler. Handlers parse the body, build a store::Actor from caller and
 * membership, and call store::Workspaces or store::Accounts. refusal maps store error strings to
 * coded replies, and anything it does not know becomes an internal error tagged with the
 * operation. Rename and accept reply with the caller's reloaded membership from workspace_reply.
 */
#include "api/workspaces/workspace_routes.hpp"

#include "api/auth/inputs.hpp"
#include "api/auth/user_record.hpp"
#include "api/codes.hpp"
#include "api/session.hpp"
#include "http/body_reader.hpp"
#include "store/accounts.hpp"
#include "store/workspaces.hpp"

namespace skivra::server::api::workspaces {
namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::size_t kMaxWorkspaceName = 64;  // characters, as the name field allows
// Upper limit on addresses in one invite request; a single string counts as a list of one.
constexpr std::size_t kMaxInvitedAddresses = 50;
// Random bytes per invitation token. Only token_digest of it goes to the store, and the raw token
// travels in the mailed link.
constexpr std::size_t kInvitationTokenBytes = 32;
// Added to services.now() to give the invitation's expiry.
constexpr std::int64_t kInvitationLifetime = 7 * 86400;

// A member's identity within a workspace is the user: one membership per
// user and workspace, so the user token names it.
Json member_json(const store::WorkspaceMember& member) {
  // token and user_token carry the same value, and avatar is always empty here.
  return {{"token", member.user_token},
          {"user_token", member.user_token},
          {"name", member.name},
          {"email", member.email},
          {"avatar", ""},
          {"role", member.role}};
}

// Each known store::workspace_error value maps to its reply code and text. Any other error string
// goes to internal_error under `where`.
Response refusal(Services& services, std::string_view where, std::string_view error) {
  namespace e = store::workspace_error;
  if (error == e::kNotFound) return http::refused(kItemUnavailable, text::kItemUnavailable);
  if (error == e::kForbidden) return http::refused(kNotPermitted, text::kNotPermitted);
  if (error == e::kLastOwner) return http::refused(kLastOwner, text::kLastOwner);
  if (error == e::kLastWorkspace) return http::refused(kLastWorkspace, text::kLastWorkspace);
  if (error == e::kInvalid) return http::refused(kInvalidArgument, text::kInvalidValue);
  if (error == e::kInvitationUnavailable) {
    return http::refused(kInvitationUnavailable, text::kInvitationUnavailable);
  }
  if (error == e::kInvitationOtherAddress) {
    return http::refused(kInvitationOtherAddress, text::kInvitationOtherAddress);
  }
  return services.internal_error(where, error);
}

std::optional<Response> checked_workspace_name(std::string& name) {
  // The name is refused when display_text_length gives no value, when the length exceeds 64, or
  // when the name is only whitespace.
  const auto length = auth::display_text_length(name);
  const bool blank = name.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!length || *length > kMaxWorkspaceName || blank) {
    return http::refused(kInvalidArgument, text::kWorkspaceNameInvalid);
  }
  return std::nullopt;
}

struct NameBody {
  std::string name;
  static constexpr auto fields() {
    // create and rename both read NameBody, so both apply this name check.
    return std::tuple(http::field("name", &NameBody::name, checked_workspace_name));
  }
};

struct RoleBody {
  std::string role;
  static constexpr auto fields() { return std::tuple(http::field("role", &RoleBody::role)); }
};

struct TokenBody {
  std::string token;
  static constexpr auto fields() { return std::tuple(http::field("token", &TokenBody::token)); }
};

// A handler acting as a member of the workspace the request names.
using ActorHandler =
    std::function<Response(const Request&, const Caller&, const store::Membership&)>;

// signed_in runs first, then acting_workspace. If the workspace cannot be resolved, its error
// reply is returned and the handler never runs.
http::Handler as_member(Services& services, ActorHandler handler) {
  return signed_in(services, [&services, handler = std::move(handler)](const Request& request,
                                                                       const Caller& caller) {
    auto workspace = acting_workspace(services, caller);
    if (!workspace) return std::move(workspace.error());
    return handler(request, caller, *workspace);
  });
}

store::Actor actor_of(const Caller& caller, const store::Membership& workspace) {
  // The role comes from the membership, so permission checks use the caller's role in this
  // workspace.
  return {caller.user.id, workspace.workspace_id, workspace.role};
}

Response members(Services& services, const store::Membership& workspace) {
  auto listed = store::Accounts(services.database).members(workspace.workspace_id);
  if (!listed) return services.internal_error("workspaces.members", listed.error());
  Json items = Json::array();
  for (const auto& member : *listed) items.push_back(member_json(member));
  return http::ok({{"members", std::move(items)}});
}

// The addresses of {email: one address or a list, role}, normalised, each once.
std::expected<std::pair<std::vector<std::string>, std::string>, Response> invitation_body(
    std::string_view body) {
  // With exceptions off, invalid JSON parses to a value that is not an object and is refused.
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) {
    return std::unexpected(http::refused(kInvalidArgument, "body must be a JSON object"));
  }
  const Json* email = parsed.contains("email") ? &parsed["email"] : nullptr;
  std::vector<Json> given;
  // A string email becomes a list of one. Any other type leaves the list empty and is refused just
  // below.
  if (email && email->is_string()) given.push_back(*email);
  if (email && email->is_array()) given.assign(email->begin(), email->end());
  if (given.empty() || given.size() > kMaxInvitedAddresses) {
    return std::unexpected(http::refused(kInvalidArgument, text::kInvalidEmail));
  }
  std::vector<std::string> addresses;
  for (const Json& item : given) {
    // A non-string entry or an address that normalize_email rejects refuses the whole request.
    auto address = item.is_string() ? auth::normalize_email(item.get<std::string>())
                                    : std::optional<std::string>();
    if (!address) return std::unexpected(http::refused(kInvalidArgument, text::kInvalidEmail));
    // Addresses that normalise to the same text are kept once, so they get one invitation.
    if (std::ranges::find(addresses, *address) == addresses.end()) {
      addresses.push_back(std::move(*address));
    }
  }
  // role defaults to "member" when absent or null. Its value is not checked here and is passed to
  // the store as given.
  std::string role = "member";
  if (parsed.contains("role") && !parsed["role"].is_null()) {
    if (!parsed["role"].is_string()) {
      return std::unexpected(http::refused(kInvalidArgument, text::kInvalidValue));
    }
    role = parsed["role"].get<std::string>();
  }
  return std::pair(std::move(addresses), std::move(role));
}

Response invite(Services& services, const Request& request, const Caller& caller,
                const store::Membership& workspace) {
  auto body = invitation_body(request.body);
  if (!body) return std::move(body.error());
  const auto& [addresses, role] = *body;
  const store::Actor actor = actor_of(caller, workspace);
  // Refuse by role before anything is recorded or found out about addresses.
  if (!store::can_manage(actor.role)) return http::refused(kNotPermitted, text::kNotPermitted);
  // Mail capability is checked before the loop, so no invitation is recorded when no mail can go
  // out.
  if (!services.mailbox.can_deliver()) {
    return http::refused(kMailUnavailable, text::kInvitationMailUnavailable);
  }
  store::Workspaces workspaces(services.database);
  const std::int64_t now = services.now();
  for (const auto& address : addresses) {
    // Each address gets its own fresh token.
    std::string token = crypto::random_token(kInvitationTokenBytes);
    auto recorded = workspaces.invite(actor, address, role, token_digest(token), now,
                                      now + kInvitationLifetime);
    // A store error ends the loop; addresses earlier in the list have already been recorded and
    // mailed.
    if (!recorded) return refusal(services, "workspaces.invite", recorded.error());
    if (!*recorded) continue;  // already a member
    // The link carries the raw token; invitation mails have an empty code.
    services.mailbox.deliver(auth::MailMessage{
        .email = address,
        .purpose = "invitation",
        .code = "",
        .sent_at = now,
        .link = services.settings.public_url + "/invite?token=" + token,
    });
  }
  return http::ok();
}

Response change_role(Services& services, const Request& request, const Caller& caller,
                     const store::Membership& workspace) {
  auto body = http::read_body<RoleBody>(request.body);
  if (!body) return std::move(body.error());
  // The path token is the target's user token, as member_json exposes it. A missing parameter
  // becomes "" and is left to the store to refuse.
  auto changed = store::Workspaces(services.database)
                     .change_role(actor_of(caller, workspace),
                                  request.path_param("token").value_or(""), body->role);
  if (!changed) return refusal(services, "workspaces.role", changed.error());
  return http::ok();
}

Response remove(Services& services, const Request& request, const Caller& caller,
                const store::Membership& workspace) {
  // The target is named by the same user token as in change_role.
  auto removed =
      store::Workspaces(services.database)
          .remove_member(actor_of(caller, workspace), request.path_param("token").value_or(""));
  if (!removed) return refusal(services, "workspaces.remove", removed.error());
  return http::ok();
}

// The caller's membership of `workspace_id` as the user record shows it.
Response workspace_reply(Services& services, const Caller& caller, std::int64_t workspace_id) {
  auto memberships = store::Accounts(services.database).memberships(caller.user.id);
  if (!memberships) return services.internal_error("workspaces.reply", memberships.error());
  // Looks up workspace_id in the caller's memberships; if it is not there, the reply is
  // kWorkspaceForbidden.
  auto found = std::ranges::find(*memberships, workspace_id, &store::Membership::workspace_id);
  if (found == memberships->end())
    return http::refused(kWorkspaceForbidden, text::kWorkspaceForbidden);
  return http::ok({{"workspace", auth::workspace_json(*found)}});
}

Response rename(Services& services, const Request& request, const Caller& caller,
                const store::Membership& workspace) {
  auto body = http::read_body<NameBody>(request.body);
  if (!body) return std::move(body.error());
  // The body is validated before the role is checked, so a bad name from a non-manager gets the
  // name error.
  if (!store::can_manage(workspace.role)) {
    return http::refused(kNotPermitted, text::kNotPermitted);
  }
  auto renamed =
      store::Accounts(services.database).rename_workspace(workspace.workspace_id, body->name);
  if (!renamed) return services.internal_error("workspaces.rename", renamed.error());
  // Reloads the membership so the reply shows the new name.
  return workspace_reply(services, caller, workspace.workspace_id);
}

Response create(Services& services, const Request& request, const Caller& caller) {
  auto body = http::read_body<NameBody>(request.body);
  if (!body) return std::move(body.error());
  // The caller becomes the creator. No acting workspace is needed, so the route uses signed_in
  // alone.
  auto created = store::Accounts(services.database)
                     .create_workspace(caller.user.id, body->name, services.now());
  if (!created) return services.internal_error("workspaces.create", created.error());
  return http::ok({{"workspace", auth::workspace_json(*created)}});
}

Response accept(Services& services, const Request& request, const Caller& caller) {
  auto body = http::read_body<TokenBody>(request.body);
  if (!body) return std::move(body.error());
  auto joined = store::Workspaces(services.database)
                    .accept(token_digest(body->token), caller.user, services.now());
  if (!joined) return refusal(services, "workspaces.accept", joined.error());
  return workspace_reply(services, caller, *joined);
}

}  // namespace

void add_routes(http::Router& router, Services& services) {
  // Member routes use as_member, while create and accept use signed_in alone because they do not
  // act inside a current workspace. Every lambda captures services by reference, so it must
  // outlive the router.
  router.add("GET", "/api/workspaces/members",
             as_member(services, [&services](const Request&, const Caller&,
                                             const store::Membership& workspace) {
               return members(services, workspace);
             }));
  router.add("POST", "/api/workspaces/members",
             as_member(services, [&services](const Request& request, const Caller& caller,
                                             const store::Membership& workspace) {
               return invite(services, request, caller, workspace);
             }));
  router.add("PATCH", "/api/workspaces/members/{token}",
             as_member(services, [&services](const Request& request, const Caller& caller,
                                             const store::Membership& workspace) {
               return change_role(services, request, caller, workspace);
             }));
  router.add("DELETE", "/api/workspaces/members/{token}",
             as_member(services, [&services](const Request& request, const Caller& caller,
                                             const store::Membership& workspace) {
               return remove(services, request, caller, workspace);
             }));
  router.add("PATCH", "/api/workspaces/current",
             as_member(services, [&services](const Request& request, const Caller& caller,
                                             const store::Membership& workspace) {
               return rename(services, request, caller, workspace);
             }));
  router.add("POST", "/api/workspaces",
             signed_in(services, [&services](const Request& request, const Caller& caller) {
               return create(services, request, caller);
             }));
  router.add("POST", "/api/workspaces/invitations/accept",
             signed_in(services, [&services](const Request& request, const Caller& caller) {
               return accept(services, request, caller);
             }));
}

}  // namespace skivra::server::api::workspaces
