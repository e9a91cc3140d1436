// The `audio-chunk` payload built from what the capture engine hands out.
#pragma once

#include <span>
#include <string>

#include "audio_capture/chunk.hpp"
#include "shell/shell.hpp"

namespace skivra::bridge {

// Standard Base64 of the samples as 16-bit little-endian PCM.
std::string pcm16_base64(std::span<const float> samples);

// Members in the order the front end documents.
shell::Json chunk_payload(const audio_capture::Chunk& chunk);

}  // namespace skivra::bridge
