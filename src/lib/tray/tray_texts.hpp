// The texts of the tray menu: the two version lines computed from the
// update status the front end reports, and the fixed labels. English for the
// shipped identifier, Chinese for any other build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::tray {

inline constexpr std::string_view kStatusEvent = "desktop-updater-status";

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kCurrentVersionEntry = "tray-current-version";
inline constexpr std::string_view kLatestVersionEntry = "tray-latest-version";
inline constexpr std::string_view kShowEntry = "tray-show";
inline constexpr std::string_view kQuitEntry = "tray-quit";

// The name shown when the configuration gives no product name.
inline constexpr std::string_view kFallbackProductName = "VoxLedger";

struct TrayUpdateStatus {
  std::string current_version;
  std::string latest_version;
  std::string state;
  std::uint8_t download_progress = 0;
  bool operator==(const TrayUpdateStatus&) const = default;
};

// The payload of the status event; nothing when a required member is missing
// or has the wrong type. Further members are ignored.
std::optional<TrayUpdateStatus> parse_status(const shell::Json& payload);

struct VersionLines {
  std::string current;
  std::string latest;
  bool operator==(const VersionLines&) const = default;
};

VersionLines version_lines(const TrayUpdateStatus& status, bool english);

std::string_view show_label(bool english);
std::string_view quit_label(bool english);

}  // namespace skivra::tray
