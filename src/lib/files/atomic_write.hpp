#pragma once

#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::files {

// Writes `bytes` to `path`, replacing a file there, through a temporary file
// in the same folder and a rename: a failed write never leaves a half-written
// file in place of the old one. A replaced file keeps its permissions. The
// error is the cause only, without the path.
shell::Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace skivra::files
