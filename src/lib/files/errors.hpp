// Texts the front end sees from the link and export commands.
#pragma once

#include <string_view>

namespace skivra::files {

inline constexpr std::string_view kOnlyWebUrls =
    "Only http and https URLs can be opened externally";
inline constexpr std::string_view kOpenUrlFailed = "Failed to open external URL: ";
inline constexpr std::string_view kDecodeFailed = "Failed to decode export file: ";
inline constexpr std::string_view kNoDialogResult = "Failed to receive save dialog result";
inline constexpr std::string_view kCreateDirFailed = "Failed to create export directory: ";
// Followed by the path, ": " and the cause.
inline constexpr std::string_view kWriteFailed = "Failed to write export file ";

inline constexpr std::string_view kSaveDialogTitle = "Save transcript export";
inline constexpr std::string_view kDefaultFileName = "transcript-export";

}  // namespace skivra::files
