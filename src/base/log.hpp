// A log line: one line of text without its newline. Every layer takes a
// LogLine and leaves where lines go to the program; tests collect them.
#pragma once

#include <functional>
#include <string_view>

namespace skivra::base {

using LogLine = std::function<void(std::string_view line)>;

// Writes `line` and a newline to standard error with one write, so lines
// from several threads never interleave.
void stderr_line(std::string_view line);

}  // namespace skivra::base
