/*
 * Builds the multipart body for one transcription request. It picks a random boundary, adds the
 * samples as a WAV file part, then the model, the verbose_json format, word and segment
 * granularities and an optional language, and closes with the final delimiter.
 */
#include "speech/hosted/upload.hpp"

#include <array>
#include <random>

namespace skivra::server::speech::hosted {
namespace {

constexpr std::uint32_t kSampleRate = 16000;

// Appends the low `bytes` bytes of `value`, least significant first, so 16 written as 4 bytes
// becomes 10 00 00 00 hex.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

// 32 random hexadecimal digits: the chance that audio bytes contain them is
// negligible, and a fixed boundary could be.
std::string random_boundary() {
  std::random_device random;
  constexpr std::string_view digits = "0123456789abcdef";
  std::string boundary = "skivra-";
  // Each digit comes from random() % 16, giving "skivra-" followed by 32 digits.
  for (int i = 0; i < 32; ++i) boundary.push_back(digits[random() % 16]);
  return boundary;
}

void add_field(std::string& body, std::string_view boundary, std::string_view name,
               std::string_view value) {
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  body.append(value).append("\r\n");
}

}  // namespace

std::string wav_file(std::span<const std::int16_t> pcm16k) {
  const auto data_bytes = static_cast<std::uint32_t>(pcm16k.size() * 2);
  std::string wav;
  wav.reserve(44 + data_bytes);
  wav.append("RIFF");
  // The RIFF size counts everything after its own 8 bytes, which is 36 header bytes plus the data:
  // one second of audio, 32000 data bytes, gives 32036.
  put_le(wav, 36 + data_bytes, 4);
  wav.append("WAVEfmt ");
  put_le(wav, 16, 4);  // format chunk size
  put_le(wav, 1, 2);   // PCM
  put_le(wav, 1, 2);   // mono
  put_le(wav, kSampleRate, 4);
  put_le(wav, kSampleRate * 2, 4);  // bytes per second
  put_le(wav, 2, 2);                // bytes per frame
  put_le(wav, 16, 2);               // bits per sample
  wav.append("data");
  put_le(wav, data_bytes, 4);
  // Casting to uint16 keeps the two's-complement bits, so -1 is written as FF FF.
  for (const std::int16_t sample : pcm16k) put_le(wav, static_cast<std::uint16_t>(sample), 2);
  return wav;
}

Upload transcription_upload(std::span<const std::int16_t> pcm16k, std::string_view model,
                            std::string_view language) {
  const std::string boundary = random_boundary();
  Upload upload{.content_type = "multipart/form-data; boundary=" + boundary, .body = {}};
  std::string& body = upload.body;
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n");
  body.append("Content-Type: audio/wav\r\n\r\n");
  body.append(wav_file(pcm16k)).append("\r\n");
  add_field(body, boundary, "model", model);
  add_field(body, boundary, "response_format", "verbose_json");
  add_field(body, boundary, "timestamp_granularities[]", "word");
  add_field(body, boundary, "timestamp_granularities[]", "segment");
  // An empty language sends no field, which leaves detection to the service.
  if (!language.empty()) add_field(body, boundary, "language", language);
  // The closing delimiter is the boundary followed by "--".
  body.append("--").append(boundary).append("--\r\n");
  return upload;
}

}  // namespace skivra::server::speech::hosted
