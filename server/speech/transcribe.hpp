#pragma once
// A media file to a transcript: decode to 16 kHz mono, recognise with the
// engine configured for the language, cut into sentences and, when asked,
// tell the speakers apart. The transcription job and the command line both
// run this one pipeline.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "media/media.hpp"
#include "speech/engine.hpp"
#include "speech/speakers/speakers.hpp"
#include "speech/words.hpp"

namespace skivra::server::speech {

struct TranscribeRequest {
  std::string language = "auto";
  // Absent: one speaker, every sentence is "1". Count 0 finds out how many.
  std::optional<speakers::SpeakerRequest> speakers;
};

struct Transcript {
  std::vector<Sentence> sentences;
  std::string language;  // as asked
  std::int64_t duration_ms = 0;
  media::MediaInfo media;
};

// Progress: decoding 0–10 %, recognition 10–90 %, speakers 90–100 %; ends at
// 100 on success. Errors are the media, engine or speaker texts unchanged.
base::Result<Transcript> transcribe_file(const std::filesystem::path& file,
                                         const TranscribeRequest& request, const Engines& engines,
                                         const Progress& progress = {});

}  // namespace skivra::server::speech
