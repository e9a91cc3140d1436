// The application configuration compiled into the program. Nothing of it is
// read from disk at run time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace skivra::app {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  shell::WindowConfig main_window;
  std::string dev_server_url;  // development builds only; release builds serve the embedded table
  std::vector<std::string> bundle_icons;
  std::vector<std::string> deep_link_schemes;
  shell::Json updater;               // endpoints, pubkey, windows.installMode
  std::string google_auth_endpoint;  // OAuth 2.0 authorization endpoint, no query
  std::vector<shell::Capability> capabilities;
};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kShippedIdentifier = "io.skivra";

const AppConfig& compiled_config();

// Reads an environment variable; tests pass their own.
using EnvLookup = std::function<const char*(const char*)>;

}  // namespace skivra::app
