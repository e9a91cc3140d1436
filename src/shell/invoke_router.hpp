// Routes one invoke from a page: the shell's own "plugin:<area>|<command>"
// commands, checked against the window's capabilities, or the program's
// command handler. Shared by every backend so the rules cannot drift.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// "Command <name> not found": what an unknown command is rejected with.
std::string command_not_found(std::string_view command);

// True when `permission` ("<area>:<command>" or "<area>:default") of a
// capability bound to the window grants `area`/`command`.
bool capability_allows(const std::vector<Capability>& capabilities, std::string_view window,
                       std::string_view area, std::string_view command);

class InvokeRouter {
 public:
  // `spec` and `app` must outlive the router.
  InvokeRouter(const AppSpec& spec, App& app) : spec_(spec), app_(app) {}
  // Main thread. The reply may come later and from another thread.
  void route(const InvokeRequest& request, Reply reply) const;

 private:
  void route_plugin(const InvokeRequest& request, std::string_view area, std::string_view command,
                    const Reply& reply) const;
  const AppSpec& spec_;
  App& app_;
};

}  // namespace skivra::shell
