/*
 * Resolves per-user data, cache, config and autostart-entry paths from the XDG variables, falling
 * back to HOME and then to /tmp.
 */
#include "lib/launch/user_dirs.hpp"

namespace skivra::launch {
namespace {

std::filesystem::path base(const app::EnvLookup& env, const char* variable,
                           const char* home_relative) {
  // Only values starting with "/" count, so an empty or relative value such as "rel" falls
  // through: HOME=/home/ann then gives /home/ann/.local/share.
  if (const char* value = env(variable); value != nullptr && value[0] == '/') return value;
  const char* home = env("HOME");
  return std::filesystem::path(home != nullptr && home[0] == '/' ? home : "/tmp") / home_relative;
}

}  // namespace

UserDirs user_dirs(std::string_view identifier, const app::EnvLookup& env) {
  return UserDirs{base(env, "XDG_DATA_HOME", ".local/share") / identifier,
                  base(env, "XDG_CACHE_HOME", ".cache") / identifier,
                  base(env, "XDG_CONFIG_HOME", ".config") / identifier,
                  base(env, "XDG_CONFIG_HOME", ".config") / "autostart" /
                      (std::string(identifier) + ".desktop")};
}

}  // namespace skivra::launch
