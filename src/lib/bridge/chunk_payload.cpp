#include "lib/bridge/chunk_payload.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "audio_capture/format.hpp"
#include "base/base64.hpp"

namespace skivra::bridge {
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

std::string pcm16_base64(std::span<const float> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(audio_capture::to_pcm16(samples[i]));
    bytes[2 * i] = static_cast<char>(value & 0xff);
    bytes[2 * i + 1] = static_cast<char>(value >> 8);
  }
  return base::base64(bytes);
}

shell::Json chunk_payload(const audio_capture::Chunk& chunk) {
  shell::Json payload;
  payload["data"] = pcm16_base64(chunk.samples);
  payload["sample_rate"] = audio_capture::kOutputRate;
  payload["channels"] = 1;
  payload["source"] = "mixed";
  payload["volume"] = as_json_float(chunk.volume);
  payload["source_volumes"] = shell::Json{
      {"system", as_json_float(chunk.system_volume)},
      {"microphone", as_json_float(chunk.microphone_volume)},
  };
  return payload;
}

}  // namespace skivra::bridge
