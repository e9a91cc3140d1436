/*
 * Checks user_dirs against four environments: HOME only, every XDG variable set, XDG variables
 * relative or empty, and nothing set at all.
 */
#include "lib/launch/user_dirs.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace skivra::launch {
namespace {

TEST(UserDirs, FollowTheBaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* data;
    const char* cache;
    const char* config;
    const char* autostart;
  };
  // The last case has no variables, so every path falls back to /tmp and the autostart entry lands
  // under /tmp/.config.
  const Case cases[] = {
      {{{"HOME", "/home/ann"}},
       "/home/ann/.local/share/io.skivra",
       "/home/ann/.cache/io.skivra",
       "/home/ann/.config/io.skivra",
       "/home/ann/.config/autostart/io.skivra.desktop"},
      {{{"HOME", "/home/ann"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CACHE_HOME", "/c"},
        {"XDG_CONFIG_HOME", "/k"}},
       "/d/io.skivra",
       "/c/io.skivra",
       "/k/io.skivra",
       "/k/autostart/io.skivra.desktop"},
      // Relative values are invalid and ignored.
      {{{"HOME", "/home/ann"},
        {"XDG_DATA_HOME", "rel"},
        {"XDG_CACHE_HOME", ""},
        {"XDG_CONFIG_HOME", "cfg"}},
       "/home/ann/.local/share/io.skivra",
       "/home/ann/.cache/io.skivra",
       "/home/ann/.config/io.skivra",
       "/home/ann/.config/autostart/io.skivra.desktop"},
      {{},
       "/tmp/.local/share/io.skivra",
       "/tmp/.cache/io.skivra",
       "/tmp/.config/io.skivra",
       "/tmp/.config/autostart/io.skivra.desktop"},
  };
  for (const auto& c : cases) {
    // A name missing from the case's map gives null, which user_dirs treats as unset; c_str stays
    // valid because the map outlives the call.
    const auto dirs = user_dirs("io.skivra", [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(dirs.data, c.data);
    EXPECT_EQ(dirs.cache, c.cache);
    EXPECT_EQ(dirs.config, c.config);
    EXPECT_EQ(dirs.autostart_entry, c.autostart);
  }
}

}  // namespace
}  // namespace skivra::launch
