#include "api/workspaces/workspace_routes.hpp"

#include "api/session.hpp"
#include "store/accounts.hpp"

namespace skivra::server::api::workspaces {
namespace {

using http::Json;
using http::Request;
using http::Response;

// A member's identity within a workspace is the user: one membership per
// user and workspace, so the user token names it.
Json member_json(const store::WorkspaceMember& member) {
  return {{"token", member.user_token},
          {"user_token", member.user_token},
          {"name", member.name},
          {"email", member.email},
          {"avatar", ""},
          {"role", member.role}};
}

Response members(Services& services, const Caller& caller) {
  auto workspace = acting_workspace(services, caller);
  if (!workspace) return std::move(workspace.error());
  auto listed = store::Accounts(services.database).members(workspace->workspace_id);
  if (!listed) return services.internal_error("workspaces.members", listed.error());
  Json items = Json::array();
  for (const auto& member : *listed) items.push_back(member_json(member));
  return http::ok({{"members", std::move(items)}});
}

}  // namespace

void add_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/workspaces/members",
             signed_in(services, [&services](const Request&, const Caller& caller) {
               return members(services, caller);
             }));
}

}  // namespace skivra::server::api::workspaces
