// Helpers shared by the engine's tests: a log that records lines and a copy of
// each chunk the sink receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.hpp"
#include "format.hpp"

namespace skivra::audio_capture::testing_support {

class LogLines {
 public:
  LogLine logger() {
    return [this](std::string_view line) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  bool contains(std::string_view line) const {
    std::lock_guard guard(mutex_);
    for (const auto& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// start, start + step, start + 2 step, ...
inline std::vector<float> ramp(std::size_t count, float start = 0.0f, float step = 1.0f) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = start + step * static_cast<float>(i);
  return values;
}

// A chunk as the sink saw it, kept beyond the call.
struct ChunkCopy {
  explicit ChunkCopy(const Chunk& chunk)
      : samples(chunk.samples.begin(), chunk.samples.end()),
        volume(chunk.volume),
        system_volume(chunk.system_volume),
        microphone_volume(chunk.microphone_volume) {}

  // The samples as the page receives them.
  std::vector<std::int16_t> pcm16() const {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (const float sample : samples) out.push_back(to_pcm16(sample));
    return out;
  }

  std::vector<float> samples;
  float volume;
  float system_volume;
  float microphone_volume;
};

}  // namespace skivra::audio_capture::testing_support
