#pragma once
// What every recognition engine produces, and what the transcript keeps.
// Times are integer milliseconds from the start of the audio, so a stored
// transcript never drifts through floating-point seconds.

#include <cstdint>
#include <string>
#include <vector>

namespace skivra::server::speech {

struct Word {
  std::string text;  // as recognised, without added punctuation
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  float confidence = 0.0F;  // 0 … 1
};

struct Sentence {
  std::string text;  // trimmed, never empty, capitalised and punctuated
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string speaker_id = "1";  // "1" for the first speaker
  std::vector<Word> words;
};

}  // namespace skivra::server::speech
