#pragma once
// Reads any audio or video file people upload and hands its sound on as
// 16 kHz mono 16-bit PCM, the one format the recognition engines take.
// Decoding streams: the file is read, decoded and resampled in pieces of at
// most one second, so memory stays flat however long the recording is.
// Durations come from the samples actually decoded, never from the file's
// header, which may be wrong (a recording cut off, a stream-written WAV).
//
// A file cut short decodes up to where it breaks: the reported duration is
// then shorter than the header claims. A file with no decodable sound at all,
// an empty file, a file that is not media, a file with only video, and a file
// that keeps the decoder busy far beyond its size fail with a text from
// errors.hpp. Safe to call from several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace skivra::server::media {

inline constexpr int kOutputRate = 16000;

struct MediaInfo {
  std::string container;  // the demuxer's name, e.g. "mp3", "ogg", "mov,mp4,m4a,3gp,3g2,mj2"
  std::string codec;      // the audio decoder's name, e.g. "aac", "opus", "pcm_s16le"
  int source_rate = 0;    // of the audio track as stored
  int source_channels = 0;
  std::int64_t duration_ms = 0;  // measured from the decoded samples
};

// Receives each piece of 16 kHz mono PCM in order. An error stops decoding and
// is what decode() returns, so a caller can cancel.
using PcmSink = std::function<base::Status(std::span<const std::int16_t>)>;

base::Result<MediaInfo> decode(const std::filesystem::path& file, const PcmSink& sink);

// Decodes the whole file without keeping the sound, to measure its duration.
base::Result<MediaInfo> probe(const std::filesystem::path& file);

}  // namespace skivra::server::media
