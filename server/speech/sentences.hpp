#pragma once
// Sentences from recognised words: a new sentence begins after a pause, after
// a word that ends with . ? or !, when the sentence would grow past its
// length limits, and where the speaker changes. Speakers are assigned to
// words separately (by time), so splitting never depends on how they were
// found.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "speech/words.hpp"

namespace skivra::server::speech {

struct SentenceLimits {
  std::int64_t pause_ms = 700;  // a silence at least this long ends a sentence
  std::size_t max_words = 30;
  std::int64_t max_ms = 15000;  // from the first word's start to the last word's end
};

inline constexpr const char* kSpeakersDoNotMatchWords = "each word needs exactly one speaker";

// Every sentence is speaker "1".
std::vector<Sentence> make_sentences(std::span<const Word> words,
                                     const SentenceLimits& limits = {});

// `speakers[i]` is the speaker of `words[i]`; words of different speakers
// never share a sentence.
base::Result<std::vector<Sentence>> make_sentences(std::span<const Word> words,
                                                   std::span<const std::string> speakers,
                                                   const SentenceLimits& limits = {});

}  // namespace skivra::server::speech
