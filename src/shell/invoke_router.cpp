/*
 * Decides how one invoke from a page is answered. route sends names of the form
 * "plugin:<area>|<command>" to route_plugin, and every other name to the program's commands
 * callback. route_plugin first requires a capability bound to the requesting window whose
 * permission names the area and either the command or "default", which is expanded through a fixed
 * table. It then answers app metadata and event emits itself and hands any other area to the first
 * facility whose plugin_area matches. Each path here either calls reply once or leaves the reply
 * to the program's callback, which claims the request by returning true.
 */
#include "shell/invoke_router.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace skivra::shell {
namespace {

// The commands each area grants through "<area>:default".
const std::map<std::string_view, std::vector<std::string_view>>& default_sets() {
  // Areas not listed here, such as a facility's own area, have no default set, so "<area>:default"
  // grants nothing for them.
  static const std::map<std::string_view, std::vector<std::string_view>> sets = {
      {"app", {"version", "name", "identifier", "bundle_type"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"notification",
       {"notify", "is_permission_granted", "request_permission", "register_action_types",
        "register_listener", "remove_listener", "cancel", "get_pending", "get_active",
        "remove_active", "create_channel", "delete_channel", "list_channels"}},
  };
  return sets;
}

bool permission_grants(std::string_view permission, std::string_view area,
                       std::string_view command) {
  // The area is everything before the first colon and must match exactly, case included;
  // "application:default" does not grant area "app".
  const auto colon = permission.find(':');
  if (colon == std::string_view::npos || permission.substr(0, colon) != area) return false;
  const std::string_view granted = permission.substr(colon + 1);
  // An exact command name grants just that command; any text after the colon other than "default"
  // grants nothing else.
  if (granted == command) return true;
  if (granted != "default") return false;
  const auto& sets = default_sets();
  const auto set = sets.find(area);
  return set != sets.end() &&
         std::find(set->second.begin(), set->second.end(), command) != set->second.end();
}

}  // namespace

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// Only capabilities whose windows list contains the requesting window's label count; the first
// granting permission found in any of them ends the search.
bool capability_allows(const std::vector<Capability>& capabilities, std::string_view window,
                       std::string_view area, std::string_view command) {
  for (const auto& capability : capabilities) {
    if (std::find(capability.windows.begin(), capability.windows.end(), window) ==
        capability.windows.end()) {
      continue;
    }
    for (const auto& permission : capability.permissions) {
      if (permission_grants(permission, area, command)) return true;
    }
  }
  return false;
}

void InvokeRouter::route(const InvokeRequest& request, Reply reply) const {
  const std::string_view name = request.command;
  // The text after the prefix must contain '|', so "plugin:" and "plugin:app" are answered not
  // found before any capability check. Only the first '|' splits, so the command part may itself
  // contain '|'.
  if (name.starts_with(kPluginPrefix)) {
    const std::string_view rest = name.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      reply(std::unexpected(command_not_found(name)));
      return;
    }
    route_plugin(request, rest.substr(0, bar), rest.substr(bar + 1), reply);
    return;
  }
  // A missing callback and one that returns false both end in not found; when the callback returns
  // true, the reply is its job.
  if (!spec_.commands || !spec_.commands(request, reply)) {
    reply(std::unexpected(command_not_found(name)));
  }
}

void InvokeRouter::route_plugin(const InvokeRequest& request, std::string_view area,
                                std::string_view command, const Reply& reply) const {
  // The capability check comes before any lookup, so an area with no grant, such as
  // "plugin:nothing|x", is refused as not allowed even when nothing would answer it.
  if (!capability_allows(spec_.capabilities, request.window, area, command)) {
    reply(std::unexpected(std::string(area) + "." + std::string(command) +
                          " not allowed on window \"" + request.window + "\""));
    return;
  }
  // An app command outside these four falls through to the facility loop below.
  if (area == "app") {
    if (command == "version") return reply(Json(spec_.version));
    if (command == "name") return reply(Json(spec_.product_name));
    if (command == "identifier") return reply(Json(spec_.identifier));
    // Source builds are not installer bundles; the front end treats null as unknown.
    if (command == "bundle_type") return reply(Json(nullptr));
  }
  if (area == "event" && command == "emit") {
    const Json& args = request.args;
    // args must be an object holding a string "event"; a missing "payload" is emitted as null.
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      return reply(
          std::unexpected(std::string("invalid args `event` for command `emit`: "
                                      "expected a string")));
    }
    app_.emit(args["event"].get<std::string>(), args.value("payload", Json(nullptr)));
    return reply(Json(nullptr));
  }
  for (const auto& facility : spec_.facilities) {
    // The first facility with a matching area answers; an empty area never matches any facility.
    if (!area.empty() && facility->plugin_area() == area) {
      return reply(facility->invoke(command, request.args));
    }
  }
  // The error repeats the full invoked name, prefix included.
  reply(std::unexpected(command_not_found(request.command)));
}

// Default answer for facilities: it rebuilds the full "plugin:<area>|<command>" name, so the text
// matches what route reports for other unknown commands.
Result<Json> Facility::invoke(std::string_view command, const Json&) {
  return std::unexpected(command_not_found(std::string(kPluginPrefix) + std::string(plugin_area()) +
                                           "|" + std::string(command)));
}

}  // namespace skivra::shell
