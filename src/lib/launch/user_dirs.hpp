// Where the program keeps its per-user data on freedesktop systems.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace skivra::launch {

using EnvLookup = std::function<const char*(const char*)>;

struct UserDirs {
  std::filesystem::path data;   // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
  std::filesystem::path cache;  // $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>
  // $XDG_CONFIG_HOME/autostart/<identifier>.desktop, else under ~/.config
  std::filesystem::path autostart_entry;
};

// Relative XDG values are ignored, as the base-directory rules require.
UserDirs user_dirs(std::string_view identifier, const EnvLookup& env);

}  // namespace skivra::launch
