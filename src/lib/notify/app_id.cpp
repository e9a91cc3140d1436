/*
 * Chooses the Windows toast identifier from the executable's path. The path is split into folder
 * names, and PowerShell's id is returned when the path is unknown or its last two folders are
 * "target" then "debug" or "release". Otherwise the installed identifier is returned.
 */
#include "lib/notify/app_id.hpp"

#include <vector>

namespace skivra::notify {
namespace {

// Empty segments are skipped. For example, "/a/target/release/x" yields {a, target, release} once
// the file name is dropped.
std::vector<std::string_view> folders_of(std::string_view executable) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= executable.size(); ++i) {
    if (i == executable.size() || executable[i] == '/' || executable[i] == '\\') {
      if (i > start) parts.push_back(executable.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!parts.empty()) parts.pop_back();  // the executable's own name
  return parts;
}

}  // namespace

std::string toast_app_id(const std::optional<std::string>& executable,
                         std::string_view identifier) {
  if (!executable) return std::string(kPowerShellAppId);
  const auto folders = folders_of(*executable);
  const std::size_t n = folders.size();
  if (n >= 2 && folders[n - 2] == "target" &&
      (folders[n - 1] == "debug" || folders[n - 1] == "release")) {
    return std::string(kPowerShellAppId);
  }
  return std::string(identifier);
}

}  // namespace skivra::notify
