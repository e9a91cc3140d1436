/*
 * Builds the launch report record from the app config and compile-time platform constants, and
 * hands it out once per LaunchReport.
 */
#include "lib/launch/launch_info.hpp"

namespace skivra::launch {
namespace {

// The report names the platform the program actually runs on, so analytics
// do not count Linux launches as Windows ones.
constexpr const char* kOperatingSystem =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#else
    "linux";
#endif

// Chosen by the compiler's target macros. Any other target reports "unknown".
constexpr const char* kArchitecture =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

std::string distribution_channel(const shell::Json& updater_config) {
  // Every other shape falls back to "stable": a non-object config, a missing or non-array
  // endpoints member, or no matching string.
  if (!updater_config.is_object()) return "stable";
  const auto endpoints = updater_config.find("endpoints");
  if (endpoints == updater_config.end() || !endpoints->is_array()) return "stable";
  for (const auto& endpoint : *endpoints) {
    if (endpoint.is_string() &&
        endpoint.get_ref<const std::string&>().find("/microsoft-store/") != std::string::npos) {
      return "microsoft_store";
    }
  }
  return "stable";
}

shell::Json launch_info_record(const app::AppConfig& config) {
  shell::Json record;
  record["appVersion"] = config.version;
  record["appIdentifier"] = config.identifier;
  record["distributionChannel"] = distribution_channel(config.updater);
  record["operatingSystem"] = kOperatingSystem;
  record["architecture"] = kArchitecture;
  return record;
}

shell::Json LaunchReport::take() {
  // exchange sets the flag and returns the old value in one atomic step, so among concurrent
  // callers exactly one sees false.
  if (taken_.exchange(true)) return nullptr;
  return launch_info_record(config_);
}

}  // namespace skivra::launch
