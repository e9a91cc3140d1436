// One 20 ms piece of mixed output: what the mixer takes from the store and
// what the engine hands its sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format.hpp"

namespace skivra::audio_capture {

// What the mixer takes from the store in one go: each source's contribution
// (after muting) and their clamped sum. Only the first `size` entries count.
struct MixedSamples {
  std::size_t size = 0;
  std::array<float, kChunkSamples> system{};
  std::array<float, kChunkSamples> microphone{};
  std::array<float, kChunkSamples> mixed{};

  std::span<const float> system_part() const { return {system.data(), size}; }
  std::span<const float> microphone_part() const { return {microphone.data(), size}; }
  std::span<const float> mixed_part() const { return {mixed.data(), size}; }
};

// Root mean square times five, capped at 1.0; 0.0 for an empty series.
float loudness(std::span<const float> samples);

// Clamp to -1..+1, scale by 32767, truncate towards zero; NaN becomes 0.
std::int16_t to_pcm16(float sample);

// What the sink receives for every chunk: the mixed samples and the loudness
// of the mix and of each source (after muting). `samples` points into the
// mixer's block and is valid only during the call.
struct Chunk {
  std::span<const float> samples;
  float volume = 0.0f;
  float system_volume = 0.0f;
  float microphone_volume = 0.0f;
};

Chunk chunk_of(const MixedSamples& mixed);

}  // namespace skivra::audio_capture
