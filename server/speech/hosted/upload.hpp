#pragma once
// The request body the transcription endpoint takes: multipart/form-data with
// the audio as a WAV file and the fields that ask for word times.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace skivra::server::speech::hosted {

// A canonical 44-byte-header WAV file of 16 kHz mono 16-bit samples.
std::string wav_file(std::span<const std::int16_t> pcm16k);

struct Upload {
  std::string content_type;  // multipart/form-data with its boundary
  std::string body;
};

// `language` may be empty (the service detects it).
Upload transcription_upload(std::span<const std::int16_t> pcm16k, std::string_view model,
                            std::string_view language);

}  // namespace skivra::server::speech::hosted
