// The one-time launch report the front end fetches at start.
#pragma once

#include <atomic>

#include "lib/app/config.hpp"

namespace skivra::launch {

// "microsoft_store" when any string in the updater's `endpoints` list contains
// "/microsoft-store/", else "stable".
std::string distribution_channel(const shell::Json& updater_config);

shell::Json launch_info_record(const app::AppConfig& config);

class LaunchReport {
 public:
  explicit LaunchReport(const app::AppConfig& config) : config_(config) {}
  // The record on the first call of the process, null on every later one.
  shell::Json take();

 private:
  const app::AppConfig& config_;
  std::atomic<bool> taken_{false};
};

}  // namespace skivra::launch
