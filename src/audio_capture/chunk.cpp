#include "chunk.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/base64.hpp"

namespace skivra::audio_capture {
namespace {

// The payload's figures are 32-bit floats; store the shortest decimal that reads
// back as the same float, so the JSON says 0.3 rather than 0.30000001192092896.
double as_json_float(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text - 1, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

float loudness(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (const float sample : samples) sum += static_cast<double>(sample) * sample;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return static_cast<float>(std::min(rms * 5.0, 1.0));
}

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  // |clamped * 32767| <= 32767, so truncation always lands inside int16.
  return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

std::string pcm16_base64(std::span<const float> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(to_pcm16(samples[i]));
    bytes[2 * i] = static_cast<char>(value & 0xff);
    bytes[2 * i + 1] = static_cast<char>(value >> 8);
  }
  return base::base64(bytes);
}

Json chunk_payload(const Chunk& chunk) {
  Json payload;
  payload["data"] = pcm16_base64(chunk.mixed_part());
  payload["sample_rate"] = kOutputRate;
  payload["channels"] = 1;
  payload["source"] = "mixed";
  payload["volume"] = as_json_float(loudness(chunk.mixed_part()));
  payload["source_volumes"] = Json{
      {"system", as_json_float(loudness(chunk.system_part()))},
      {"microphone", as_json_float(loudness(chunk.microphone_part()))},
  };
  return payload;
}

}  // namespace skivra::audio_capture
