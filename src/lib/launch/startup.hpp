// Start-up of the desktop program: facilities in their fixed order, the
// application context built on a thread with a large stack, the program's
// modules around the event loop, and the exit statuses.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "lib/app/config.hpp"
#include "lib/app/module.hpp"
#include "shell/shell.hpp"

namespace skivra::launch {

inline constexpr int kExitStartupFailed = 101;
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kStartupFailedPrefix = "启动应用失败";

using SecondInstanceCallback =
    std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

// The platform's facilities. An empty factory means the platform does not
// offer that facility yet; the others are started in this order.
struct FacilityFactories {
  std::function<std::unique_ptr<shell::Facility>(SecondInstanceCallback)> single_instance;
  std::function<std::unique_ptr<shell::Facility>(std::vector<std::string> schemes)> deep_link;
  std::function<std::unique_ptr<shell::Facility>()> notification;
  std::function<std::unique_ptr<shell::Facility>(const shell::Json& updater)> updater;
  std::function<std::unique_ptr<shell::Facility>()> autostart;
};

struct StartupOptions {
  const app::AppConfig* config = nullptr;
  FacilityFactories facilities;
  // What this process does when another launch hands over.
  SecondInstanceCallback on_second_instance;
  // The program's features. Their commands are registered before the
  // application runs; they attach in the setup hook, once the main window
  // exists, and detach when the event loop has ended, while the application
  // still exists.
  const app::ModuleList* modules = nullptr;
  // Opens the embedded asset table; runs while the application context is built.
  std::function<shell::Result<shell::AssetServer>()> open_assets;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  bool automation = false;
  // Opens the web and mail links pages may not load themselves.
  std::function<shell::Status(const std::string& url)> open_externally;
  // One diagnostic line; standard error in the real program.
  base::LogLine log_line;
};

// Runs the program to its end and returns the process exit status: the
// shell's status after a quit, 101 when start-up fails.
int run(shell::Backend& backend, StartupOptions options);

// Runs `build` on a new thread with `stack_size` bytes of stack and waits.
shell::Status run_with_stack(std::size_t stack_size, const std::function<void()>& build);

}  // namespace skivra::launch
