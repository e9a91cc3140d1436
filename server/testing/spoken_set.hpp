#pragma once
// The spoken sentences the speech engine is measured on: each sentence in
// several flite voices, and all of them joined with pauses into one long
// recording. Made once per process in a temporary folder.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "speech/words.hpp"

namespace skivra::server::testing {

struct SpokenClip {
  std::string text;
  std::string voice;
  std::vector<std::int16_t> samples;  // 16 kHz mono
};

struct JoinedClips {
  std::vector<std::int16_t> samples;
  // Where each clip lies, in ms.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans_ms;
};

class SpokenSet {
 public:
  static const base::Result<SpokenSet>& shared();

  const std::vector<SpokenClip>& clips() const { return clips_; }
  // Every clip in order, 1, 2 or 3 s of silence before each.
  const JoinedClips& joined() const { return joined_; }
  // The texts of all clips, in order.
  std::string all_text() const;

 private:
  std::vector<SpokenClip> clips_;
  JoinedClips joined_;
};

// The words' texts separated by spaces.
std::string words_text(const std::vector<speech::Word>& words);

}  // namespace skivra::server::testing
