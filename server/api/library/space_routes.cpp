/*
 * Registers the library's folder, teamspace and space routes. Most handlers go through
 * library_call, which resolves the signed-in caller into a store caller and builds a
 * store::Folders on services.database. space_list instead resolves the acting workspace and builds
 * its caller from the user id and that workspace id. Request bodies are structs whose fields()
 * tuples pair JSON keys with members and, for names, icons and scopes, a check function. Handlers
 * then call one Folders method and shape the record with folder_json, teamspace_json or
 * teamspace_member_json. Teamspace failures pass through teamspace_failure, so a refused
 * last-owner change gets its own code.
 */
#include "api/library/space_routes.hpp"

#include "api/auth/inputs.hpp"
#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "http/body_reader.hpp"
#include "store/accounts.hpp"
#include "store/folders.hpp"

namespace skivra::server::api::library {
namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::size_t kMaxFolderName = 64;  // characters, as the folder dialog allows
// Compared with the serialized text of icon_data, so keys, quotes and punctuation all count toward
// the 2048 bytes.
constexpr std::size_t kMaxIconBytes = 2048;
// A fixed label for the personal entry of /api/space/list. It is not read from the store.
constexpr std::string_view kMySpaceName = "My space";

Json icon_json(std::string_view stored) {
  // Parses without exceptions. Stored text that is not JSON, and JSON that is not an object such
  // as an array, both become an empty object, so a bad stored icon never fails a reply.
  Json icon = Json::parse(stored, nullptr, false);
  return icon.is_object() ? icon : Json::object();
}

// Used by both folder and teamspace creation when icon_data is absent. It is then dumped to text
// and stored the same way as an icon sent by the client.
Json default_folder_icon() {
  return {{"type", "icon"}, {"icon", {{"color", "neutral"}, {"name", "folder"}}}, {"emoji", ""}};
}

Json folder_json(const store::Folder& folder) {
  return {{"token", folder.token},
          {"name", folder.name},
          {"scope", folder.scope},
          {"teamspace_token", folder.teamspace_token ? Json(*folder.teamspace_token) : nullptr},
          {"icon_data", icon_json(folder.icon_data)},
          {"created_at", iso_time(folder.created_at)}};
}

Json teamspace_json(const store::Teamspace& teamspace) {
  return {{"token", teamspace.token},
          {"name", teamspace.name},
          {"icon_data", icon_json(teamspace.icon_data)},
          {"role", teamspace.role},
          {"created_at", iso_time(teamspace.created_at)}};
}

std::optional<Response> checked_name(std::string& name) {
  // display_text_length gives nothing for text it cannot measure, and that is refused just like an
  // over-long name.
  const auto length = auth::display_text_length(name);
  // Blank means only spaces, tabs and line breaks. The empty string also counts as blank, because
  // find_first_not_of finds nothing, so both "  " and "" are refused.
  const bool blank = name.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!length || *length > kMaxFolderName || blank) {
    return http::refused(kInvalidArgument, text::kFolderNameInvalid);
  }
  return std::nullopt;
}

std::optional<Response> checked_optional_name(std::optional<std::string>& name) {
  // An absent name passes. A present name must meet every rule of checked_name.
  return name ? checked_name(*name) : std::nullopt;
}

std::optional<Response> checked_icon(std::optional<Json>& icon) {
  // An absent icon passes. A present one is measured by its dump, for example {"type":"icon"} is
  // 15 bytes.
  if (icon && icon->dump().size() > kMaxIconBytes) {
    return http::refused(kInvalidArgument, text::kIconDataInvalid);
  }
  return std::nullopt;
}

bool known_scope(std::string_view scope) {
  // Only these three scopes pass. Any other value, including the empty string from a missing
  // parameter, is refused.
  return scope == store::kMyScope || scope == store::kWorkspaceScope ||
         scope == store::kTeamspaceScope;
}

std::optional<Response> checked_scope(std::string& scope) {
  if (!known_scope(scope)) return http::refused(kInvalidArgument, text::kInvalidScope);
  return std::nullopt;
}

// teamspace_token has no check here. When it is absent, the handler passes an empty string in the
// space and the store decides whether the scope needs one.
struct CreateBody {
  std::string folder_scope;
  std::string name;
  std::optional<std::string> teamspace_token;
  std::optional<Json> icon_data;
  static constexpr auto fields() {
    using B = CreateBody;
    return std::tuple(http::field("folder_scope", &B::folder_scope, checked_scope),
                      http::field("name", &B::name, checked_name),
                      http::field("teamspace_token", &B::teamspace_token),
                      http::field("icon_data", &B::icon_data, checked_icon));
  }
};

// name and icon_data are both optional here, but the update handler refuses a body that sets
// neither.
struct UpdateBody {
  std::string folder_token;
  std::optional<std::string> name;
  std::optional<Json> icon_data;
  static constexpr auto fields() {
    using B = UpdateBody;
    return std::tuple(http::field("folder_token", &B::folder_token),
                      http::field("name", &B::name, checked_optional_name),
                      http::field("icon_data", &B::icon_data, checked_icon));
  }
};

struct FolderBody {
  std::string folder_token;
  static constexpr auto fields() {
    return std::tuple(http::field("folder_token", &FolderBody::folder_token));
  }
};

// The same body serves both adding and removing a mapping. audio_token names the meeting and
// folder_token names the folder.
struct MappingBody {
  std::string audio_token;
  std::string folder_token;
  static constexpr auto fields() {
    return std::tuple(http::field("audio_token", &MappingBody::audio_token),
                      http::field("folder_token", &MappingBody::folder_token));
  }
};

// The space named by `folder_scope` and `teamspace_token` in the query.
std::expected<store::Space, Response> space_query(const Request& request) {
  // Both parameters default to empty. A missing folder_scope is then refused by known_scope, while
  // a missing teamspace_token goes on as empty.
  store::Space space{request.query_param("folder_scope").value_or(""),
                     request.query_param("teamspace_token").value_or("")};
  if (!known_scope(space.scope)) {
    return std::unexpected(http::refused(kInvalidArgument, text::kInvalidScope));
  }
  return space;
}

// A handler of a signed-in call acting on the library as `store::Caller`.
using LibraryHandler =
    std::function<Response(const Request&, const store::Caller&, store::Folders&)>;

// Same pattern as the other library areas: when caller resolution fails, its response is returned
// and handler never runs. The Folders object lives only for this call.
http::Handler library_call(Services& services, LibraryHandler handler) {
  return signed_in(services, [&services, handler = std::move(handler)](const Request& request,
                                                                       const Caller& caller) {
    auto who = store_caller(services, caller);
    if (!who) return std::move(who.error());
    store::Folders folders(services.database);
    return handler(request, *who, folders);
  });
}

Response space_list(Services& services, const Caller& caller) {
  // Unlike library_call, this resolves the acting workspace, because the reply needs its name and
  // logo and the store caller is built from its id.
  auto workspace = acting_workspace(services, caller);
  if (!workspace) return std::move(workspace.error());
  auto teamspaces = store::Folders(services.database)
                        .teamspaces(store::Caller{caller.user.id, workspace->workspace_id});
  if (!teamspaces) return services.internal_error("library.spaces", teamspaces.error());
  Json listed = Json::array();
  for (const auto& teamspace : *teamspaces) listed.push_back(teamspace_json(teamspace));
  // my_space and shared_space are built here with the fixed keys my and shared. Only teamspaces
  // comes from the store, and logo_url is null when the workspace has none.
  return http::ok({{"my_space", {{"key", "my"}, {"name", kMySpaceName}}},
                   {"shared_space",
                    {{"key", "shared"},
                     {"name", workspace->name},
                     {"logo_url", workspace->logo_url ? Json(*workspace->logo_url) : nullptr}}},
                   {"teamspaces", std::move(listed)}});
}

void add_folder_reads(http::Router& router, Services& services) {
  router.add("GET", "/api/folder/list",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto space = space_query(request);
               if (!space) return std::move(space.error());
               // Lists the folders of the space named in the query. A store refusal is mapped
               // through store_failure with kItemUnavailable.
               auto listed = folders.list(who, *space);
               if (!listed) {
                 return store_failure(services, "library.folders", listed.error(),
                                      kItemUnavailable);
               }
               Json items = Json::array();
               for (const auto& folder : *listed) items.push_back(folder_json(folder));
               return http::ok({{"folders", std::move(items)}});
             }));
  router.add("GET", "/api/folder/space/audio/list",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto space = space_query(request);
               if (!space) return std::move(space.error());
               auto page = page_query(request, kMeetingPageSize);
               if (!page) return std::move(page.error());
               // Takes both the space from the query and the page, with kMeetingPageSize as the
               // default.
               auto listed = folders.space_meetings(who, *space, *page);
               if (!listed) {
                 return store_failure(services, "library.space_audios", listed.error(),
                                      kItemUnavailable);
               }
               return http::ok(meeting_page(*listed));
             }));
  router.add(
      "GET", "/api/folder/audio/list",
      library_call(services, [&services](const Request& request, const store::Caller& who,
                                         store::Folders& folders) {
        auto page = page_query(request, kMeetingPageSize);
        if (!page) return std::move(page.error());
        auto listed =
            folders.folder_meetings(who, request.query_param("folder_token").value_or(""), *page);
        if (!listed) {
          return store_failure(services, "library.folder_audios", listed.error(), kItemUnavailable);
        }
        return http::ok(meeting_page(*listed));
      }));
  router.add(
      "GET", "/api/folder/audio/mapping/list",
      library_call(services, [&services](const Request& request, const store::Caller& who,
                                         store::Folders& folders) {
        auto mapped = folders.folders_of(who, request.query_param("audio_token").value_or(""));
        if (!mapped) {
          // Unlike the other folder reads, failures of this meeting-keyed lookup answer with
          // kNoMeetingAccess.
          return store_failure(services, "library.mappings", mapped.error(), kNoMeetingAccess);
        }
        Json mappings = Json::array();
        // Each mapping carries the folder token twice: flat, and inside a full folder object built
        // by folder_json.
        for (const auto& mapping : mapped->mappings) {
          mappings.push_back({{"token", mapping.token},
                              {"audio_token", mapping.meeting_token},
                              {"folder_token", mapping.folder.token},
                              {"created_at", iso_time(mapping.created_at)},
                              {"folder", folder_json(mapping.folder)}});
        }
        return http::ok({{"mappings", std::move(mappings)},
                         {"has_shared_folder", mapped->has_shared_folder},
                         {"shared_folder_scopes", mapped->shared_folder_scopes}});
      }));
}

void add_folder_changes(http::Router& router, Services& services) {
  router.add("POST", "/api/folder/create",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<CreateBody>(request.body);
               // A body that fails to read, or fails any field check, already carries a response,
               // which is returned unchanged.
               if (!body) return std::move(body.error());
               // Builds the store space from the body. An absent teamspace_token becomes empty,
               // the same as in space_query.
               const store::Space space{body->folder_scope, body->teamspace_token.value_or("")};
               // An absent icon takes the default. Either way it is stored as dumped JSON text,
               // which icon_json parses back on every read.
               const Json icon = body->icon_data.value_or(default_folder_icon());
               auto created = folders.create(who, space, body->name, icon.dump(), services.now());
               if (!created) {
                 return store_failure(services, "library.folder_create", created.error(),
                                      kItemUnavailable);
               }
               return http::ok({{"folder", folder_json(*created)}});
             }));
  router.add("POST", "/api/folder/update",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<UpdateBody>(request.body);
               if (!body) return std::move(body.error());
               // Refused before touching the store when neither field is set, for example a body
               // with only {"folder_token":"f"}.
               if (!body->name && !body->icon_data) {
                 return http::refused(kInvalidArgument, text::kNothingToChange);
               }
               const auto icon =
                   body->icon_data ? std::optional(body->icon_data->dump()) : std::nullopt;
               auto updated = folders.update(who, body->folder_token, body->name, icon);
               if (!updated) {
                 return store_failure(services, "library.folder_update", updated.error(),
                                      kItemUnavailable);
               }
               return http::ok({{"folder", folder_json(*updated)}});
             }));
  router.add("POST", "/api/folder/delete",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<FolderBody>(request.body);
               if (!body) return std::move(body.error());
               auto removed = folders.remove(who, body->folder_token);
               if (!removed) {
                 return store_failure(services, "library.folder_delete", removed.error(),
                                      kItemUnavailable);
               }
               // Success carries no folder, unlike create and update.
               return http::ok();
             }));
  router.add("POST", "/api/folder/audio/add",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<MappingBody>(request.body);
               if (!body) return std::move(body.error());
               auto added =
                   folders.add_meeting(who, body->audio_token, body->folder_token, services.now());
               if (!added) {
                 return store_failure(services, "library.folder_add", added.error(),
                                      kItemUnavailable);
               }
               return http::ok();
             }));
  router.add("POST", "/api/folder/audio/remove",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<MappingBody>(request.body);
               if (!body) return std::move(body.error());
               auto removed = folders.remove_meeting(who, body->audio_token, body->folder_token);
               if (!removed) {
                 return store_failure(services, "library.folder_remove", removed.error(),
                                      kItemUnavailable);
               }
               return http::ok();
             }));
}

// Same name and icon checks as folder creation, and the same default icon when icon_data is
// absent.
struct TeamspaceCreateBody {
  std::string name;
  std::optional<Json> icon_data;
  static constexpr auto fields() {
    using B = TeamspaceCreateBody;
    return std::tuple(http::field("name", &B::name, checked_name),
                      http::field("icon_data", &B::icon_data, checked_icon));
  }
};

// Like UpdateBody: both fields are optional, and the handler refuses a body with neither.
struct TeamspaceUpdateBody {
  std::string teamspace_token;
  std::optional<std::string> name;
  std::optional<Json> icon_data;
  static constexpr auto fields() {
    using B = TeamspaceUpdateBody;
    return std::tuple(http::field("teamspace_token", &B::teamspace_token),
                      http::field("name", &B::name, checked_optional_name),
                      http::field("icon_data", &B::icon_data, checked_icon));
  }
};

struct TeamspaceBody {
  std::string teamspace_token;
  static constexpr auto fields() {
    return std::tuple(http::field("teamspace_token", &TeamspaceBody::teamspace_token));
  }
};

// role is optional. member/add fills in member when it is absent.
struct TeamspaceAddBody {
  std::string teamspace_token;
  std::string user_token;
  std::optional<std::string> role;
  static constexpr auto fields() {
    using B = TeamspaceAddBody;
    return std::tuple(http::field("teamspace_token", &B::teamspace_token),
                      http::field("user_token", &B::user_token), http::field("role", &B::role));
  }
};

// Shared by member/update, which requires role, and member/remove, which ignores it.
struct TeamspaceSeatBody {
  std::string member_token;
  std::optional<std::string> role;
  static constexpr auto fields() {
    using B = TeamspaceSeatBody;
    return std::tuple(http::field("member_token", &B::member_token), http::field("role", &B::role));
  }
};

Json teamspace_member_json(const store::TeamspaceMember& member) {
  return {{"token", member.token}, {"user_token", member.user_token},
          {"name", member.name},   {"email", member.email},
          {"avatar", ""},          {"role", member.role}};
}

// Teamspace changes refused for their last owner answer with their own code.
Response teamspace_failure(Services& services, std::string_view where, std::string_view error) {
  // Only this exact error string gets kLastOwner. Every other error takes the usual
  // kItemUnavailable mapping.
  if (error == store::kLastTeamspaceOwner) return http::refused(kLastOwner, text::kLastOwner);
  return store_failure(services, where, error, kItemUnavailable);
}

void add_teamspace_changes(http::Router& router, Services& services) {
  router.add("POST", "/api/teamspace/create",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<TeamspaceCreateBody>(request.body);
               if (!body) return std::move(body.error());
               // Teamspaces get the same default icon as folders when icon_data is absent.
               const Json icon = body->icon_data.value_or(default_folder_icon());
               auto created =
                   folders.create_teamspace(who, body->name, icon.dump(), services.now());
               if (!created)
                 return teamspace_failure(services, "teamspace.create", created.error());
               return http::ok({{"teamspace", teamspace_json(*created)}});
             }));
  router.add(
      "POST", "/api/teamspace/update",
      library_call(services, [&services](const Request& request, const store::Caller& who,
                                         store::Folders& folders) {
        auto body = http::read_body<TeamspaceUpdateBody>(request.body);
        if (!body) return std::move(body.error());
        // Same nothing-to-change rule as folder update, checked before any store call.
        if (!body->name && !body->icon_data) {
          return http::refused(kInvalidArgument, text::kNothingToChange);
        }
        const auto icon = body->icon_data ? std::optional(body->icon_data->dump()) : std::nullopt;
        auto updated = folders.update_teamspace(who, body->teamspace_token, body->name, icon);
        if (!updated) return teamspace_failure(services, "teamspace.update", updated.error());
        return http::ok({{"teamspace", teamspace_json(*updated)}});
      }));
  router.add("POST", "/api/teamspace/delete",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<TeamspaceBody>(request.body);
               if (!body) return std::move(body.error());
               auto removed = folders.remove_teamspace(who, body->teamspace_token);
               if (!removed)
                 return teamspace_failure(services, "teamspace.delete", removed.error());
               return http::ok();
             }));
}

void add_teamspace_members(http::Router& router, Services& services) {
  router.add("GET", "/api/teamspace/member/list",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto listed = folders.teamspace_members(
                   who, request.query_param("teamspace_token").value_or(""));
               // Even this read goes through teamspace_failure, so its errors are mapped the same
               // way as teamspace changes.
               if (!listed) return teamspace_failure(services, "teamspace.members", listed.error());
               Json items = Json::array();
               for (const auto& member : *listed) items.push_back(teamspace_member_json(member));
               return http::ok({{"members", std::move(items)}});
             }));
  router.add("POST", "/api/teamspace/member/add",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<TeamspaceAddBody>(request.body);
               if (!body) return std::move(body.error());
               // The lookup yields a result holding an optional user. A failed lookup is an
               // internal error, and an empty one is refused below.
               auto user = store::Accounts(services.database).user_by_token(body->user_token);
               if (!user) return services.internal_error("teamspace.add", user.error());
               // Someone unknown and someone outside the workspace answer alike.
               if (!*user) return http::refused(kItemUnavailable, text::kItemUnavailable);
               auto added =
                   folders.add_teamspace_member(who, body->teamspace_token, (*user)->id,
                                                body->role.value_or("member"), services.now());
               if (!added) return teamspace_failure(services, "teamspace.add", added.error());
               return http::ok();
             }));
  router.add("POST", "/api/teamspace/member/update",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<TeamspaceSeatBody>(request.body);
               if (!body) return std::move(body.error());
               // role is optional in the shared body, so it is required here. For example,
               // {"member_token":"m"} alone is refused with kInvalidValue.
               if (!body->role) return http::refused(kInvalidArgument, text::kInvalidValue);
               auto changed = folders.update_teamspace_member(who, body->member_token, *body->role);
               if (!changed) return teamspace_failure(services, "teamspace.role", changed.error());
               return http::ok();
             }));
  router.add("POST", "/api/teamspace/member/remove",
             library_call(services, [&services](const Request& request, const store::Caller& who,
                                                store::Folders& folders) {
               auto body = http::read_body<TeamspaceSeatBody>(request.body);
               if (!body) return std::move(body.error());
               // Any role sent in the body is ignored. Only member_token is used.
               auto removed = folders.remove_teamspace_member(who, body->member_token);
               if (!removed)
                 return teamspace_failure(services, "teamspace.remove", removed.error());
               return http::ok();
             }));
}

}  // namespace

void add_space_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/space/list",
             signed_in(services, [&services](const Request&, const Caller& caller) {
               return space_list(services, caller);
             }));
  // Each helper adds its own group of routes on the same router and the same Services.
  add_folder_reads(router, services);
  add_folder_changes(router, services);
  add_teamspace_changes(router, services);
  add_teamspace_members(router, services);
}

}  // namespace skivra::server::api::library
