// The file name proposed in the save dialog: the front end's name made safe
// for any file system the user may pick, and the one file type it implies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/services.hpp"

namespace skivra::files {

// Replaces control and reserved characters with "_", trims white space and
// trailing dots and blanks, falls back to "transcript-export", and guards
// device names (con.txt becomes _con.txt). Invalid UTF-8 bytes count as
// control characters.
std::string clean_file_name(std::string_view name);

// The text after the last "." that is not the name's first character;
// empty when there is none (".bashrc", "notes").
std::string_view file_extension(std::string_view name);

// "report.srt" offers "SRT file" with "*.srt"; a name without extension none.
std::optional<shell::SaveFileType> save_file_type(std::string_view name);

}  // namespace skivra::files
