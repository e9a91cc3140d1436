#pragma once
// Spoken fixtures made at test time with Debian's flite voices and converted
// with the ffmpeg tool, so no recording is committed and every container the
// engine must read can be produced from the same sentence.

#include <cstdint>
#include <filesystem>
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

// `line` spoken, as 16 kHz mono 16-bit samples; the files it needs are made
// in `folder` under `name`.
base::Result<std::vector<std::int16_t>> spoken_samples(const SpokenLine& line,
                                                       const std::filesystem::path& folder,
                                                       const std::string& name);

}  // namespace skivra::server::testing
