#include <cstdio>
#include <string>

#include "format.hpp"

namespace skivra::audio_capture {

Logger stderr_logger() {
  return [](std::string_view line) {
    // One write per line so lines from several threads do not interleave.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

}  // namespace skivra::audio_capture
