// Shared vocabulary of the capture engine: what sources deliver and what the
// mixer hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/result.hpp"

namespace skivra::audio_capture {

using base::LogLine;
using base::Status;

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::size_t kChunkSamples = 320;  // 20 ms at kOutputRate
inline constexpr std::size_t kQueueCap = 32000;    // 2 s at kOutputRate

enum class SampleKind { s16, u16, f32 };

constexpr std::size_t bytes_per_sample(SampleKind kind) { return kind == SampleKind::f32 ? 4 : 2; }

// Interleaved frames in native byte order.
struct StreamFormat {
  std::uint32_t rate = kOutputRate;
  std::uint16_t channels = 1;
  SampleKind kind = SampleKind::f32;
  bool operator==(const StreamFormat&) const = default;
};

enum class SourceId : std::size_t { system = 0, microphone = 1 };
inline constexpr std::size_t kSourceCount = 2;

constexpr std::size_t index_of(SourceId id) { return static_cast<std::size_t>(id); }

}  // namespace skivra::audio_capture
