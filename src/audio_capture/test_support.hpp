// Helpers shared by the engine's tests: a log that records lines and a decoder
// for the payload's PCM.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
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

inline std::vector<std::int16_t> decode_pcm16(std::string_view text) {
  const auto raw = base::decode_base64(text);
  if (!raw) return {};
  std::vector<std::int16_t> samples(raw->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>((*raw)[2 * i]);
    const auto high = static_cast<unsigned char>((*raw)[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(low | (high << 8));
  }
  return samples;
}

}  // namespace skivra::audio_capture::testing_support
