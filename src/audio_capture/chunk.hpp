// One 20 ms piece of mixed output and its `audio-chunk` payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "format.hpp"

namespace skivra::audio_capture {

// What the mixer takes from the store in one go: each source's contribution
// (after muting) and their clamped sum. Only the first `size` entries count.
struct Chunk {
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

// Standard Base64 of the samples as 16-bit little-endian PCM.
std::string pcm16_base64(std::span<const float> samples);

// The `audio-chunk` payload, members in the order the front end documents.
Json chunk_payload(const Chunk& chunk);

}  // namespace skivra::audio_capture
