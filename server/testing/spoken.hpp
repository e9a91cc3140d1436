#pragma once
// Spoken fixtures made at test time with Debian's flite voices and converted
// with the ffmpeg tool, so no recording is committed and every container the
// engine must read can be produced from the same sentence.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace skivra::server::testing {

// flite's voices in Debian: "slt" and "rms" (16 kHz, female and male),
// "awb" (16 kHz, Scottish male), "kal16" (16 kHz) and "kal" (8 kHz).
struct SpokenLine {
  std::string text;
  std::string voice = "slt";
};

// Writes `line` spoken as a WAV file at `wav`.
base::Status speak(const SpokenLine& line, const std::filesystem::path& wav);

// Runs ffmpeg quietly on `input`, writing `output` with the options given
// between the two (e.g. {"-ac", "2", "-ar", "44100", "-c:a", "libmp3lame"}).
base::Status convert(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::vector<std::string>& options);

// 16-bit PCM as a WAV file holds it: samples interleaved by channel.
struct PcmAudio {
  int rate = 16000;
  int channels = 1;
  std::vector<std::int16_t> samples;
};

// Reads a 16-bit PCM WAV file (flite's, ffmpeg's), walking its chunks.
base::Result<PcmAudio> read_wav(const std::filesystem::path& wav);

// Writes `audio` the way the desktop program assembles its recordings: the
// plain 44-byte header, then the samples. `claimed_bytes` overrides the data
// size in the header, to make one that says more or less than is there.
base::Status write_wav(const std::filesystem::path& wav, const PcmAudio& audio,
                       std::optional<std::uint32_t> claimed_bytes = std::nullopt);
// `line` spoken and resampled to 16 kHz mono 16-bit samples; the files go to
// `folder` under names starting with `name`.
base::Result<std::vector<std::int16_t>> speak_pcm16k(const SpokenLine& line,
                                                     const std::filesystem::path& folder,
                                                     const std::string& name);

}  // namespace skivra::server::testing
