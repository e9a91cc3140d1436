/*
 * Builds what the sink receives from a mixed block, plus the loudness measure and the 16-bit
 * conversion it and the tests rely on.
 */
#include "chunk.hpp"

#include <algorithm>
#include <cmath>

namespace skivra::audio_capture {

float loudness(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (const float sample : samples) sum += static_cast<double>(sample) * sample;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  // An RMS of 0.2 or more reads as 1.0; a constant 0.1 reads as 0.5.
  return static_cast<float>(std::min(rms * 5.0, 1.0));
}

std::int16_t to_pcm16(float sample) {
  // std::clamp would let NaN through unchanged, so it is caught first.
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  // |clamped * 32767| <= 32767, so truncation always lands inside int16.
  return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

Chunk chunk_of(const MixedSamples& mixed) {
  // samples points into mixed.mixed, so the chunk is usable only while that block lives.
  return {.samples = mixed.mixed_part(),
          .volume = loudness(mixed.mixed_part()),
          .system_volume = loudness(mixed.system_part()),
          .microphone_volume = loudness(mixed.microphone_part())};
}

}  // namespace skivra::audio_capture
