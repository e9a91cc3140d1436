// Where the program keeps its per-user data on freedesktop systems.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/app/config.hpp"

namespace skivra::launch {

struct UserDirs {
  std::filesystem::path data;    // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>
  std::filesystem::path cache;   // $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>
  std::filesystem::path config;  // $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>
  // $XDG_CONFIG_HOME/autostart/<identifier>.desktop, else under ~/.config
  std::filesystem::path autostart_entry;
};

// Relative XDG values are ignored, as the base-directory rules require.
UserDirs user_dirs(std::string_view identifier, const app::EnvLookup& env);

}  // namespace skivra::launch
