/*
 * Turns raw interleaved device bytes into mono floats at the output rate. downmix reads each
 * sample through memcpy, so buffers need no alignment, scales it by its kind, and averages the
 * channels of each whole frame. resample_to_output_rate then interpolates linearly within that one
 * buffer.
 */
#include "conversions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace skivra::audio_capture {
namespace {

template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

double sample_value(SampleKind kind, const std::byte* at) {
  switch (kind) {
    case SampleKind::s16:
      // -32768 maps to exactly -1.0 and 32767 to just under 1.0.
      return load<std::int16_t>(at) / 32768.0;
    case SampleKind::u16:
      // 32768 is the midpoint: 0 gives -1.0 and 32768 gives 0.0.
      return load<std::uint16_t>(at) / 32768.0 - 1.0;
    case SampleKind::f32: {
      const float value = load<float>(at);
      return std::isnan(value) ? 0.0 : value;
    }
  }
  return 0.0;
}

}  // namespace

std::vector<float> downmix(SampleKind kind, std::uint16_t channels,
                           std::span<const std::byte> interleaved) {
  if (channels == 0) return {};
  const std::size_t width = bytes_per_sample(kind);
  const std::size_t frame_bytes = width * channels;
  // Integer division drops a trailing partial frame.
  const std::size_t frames = interleaved.size() / frame_bytes;
  std::vector<float> out(frames);
  const std::byte* at = interleaved.data();
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0.0;
    for (std::uint16_t channel = 0; channel < channels; ++channel, at += width) {
      sum += sample_value(kind, at);
    }
    out[frame] = static_cast<float>(channels == 1 ? sum : sum / channels);
  }
  return out;
}

std::vector<float> resample_to_output_rate(std::span<const float> input, std::uint32_t rate) {
  const std::size_t count = input.size();
  if (count == 0 || rate == 0) return {};
  if (rate == kOutputRate) return {input.begin(), input.end()};
  const double ratio = static_cast<double>(rate) / kOutputRate;
  // ceil(count / ratio) in integers, so a whole number of output samples is never
  // pushed up by one through rounding.
  const std::size_t out_count = (static_cast<std::uint64_t>(count) * kOutputRate + rate - 1) / rate;
  std::vector<float> out(out_count);
  for (std::size_t i = 0; i < out_count; ++i) {
    // The output sample's place in input indices; at 44100 Hz, output 1 sits at 2.75625 and blends
    // inputs 2 and 3.
    const double position = ratio * static_cast<double>(i);
    const std::size_t j = std::min(static_cast<std::size_t>(position), count - 1);
    const double fraction = position - static_cast<double>(j);
    // Clamped so the last output holds the final input instead of reading past the end; at 8 kHz,
    // {0, 1, 2, 3} ends with 3, 3.
    const std::size_t j2 = std::min(j + 1, count - 1);
    out[i] = static_cast<float>(static_cast<double>(input[j2]) * fraction +
                                (1.0 - fraction) * static_cast<double>(input[j]));
  }
  return out;
}

}  // namespace skivra::audio_capture
