/*
 * Builds the line and its newline in one buffer, so a single fwrite emits both. The flush then
 * makes the line appear at once.
 */
#include "base/log.hpp"

#include <cstdio>
#include <string>

namespace skivra::base {

void stderr_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace skivra::base
