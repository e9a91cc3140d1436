#pragma once
// Who spoke when, without a trained model: voice features per stretch of
// speech, change points inside long stretches, and agglomerative clustering
// that either finds the number of voices itself or merges down to the number
// asked for. The same samples always give the same labels.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "speech/words.hpp"

namespace skivra::server::speech::speakers {

inline constexpr std::string_view kSegmentReversed = "a speech segment ends before it starts";
inline constexpr std::string_view kCountNegative = "the speaker count cannot be negative";
inline constexpr std::string_view kWordSpeakersMismatch =
    "the speaker list does not match the sentences' words";

struct TimeSpan {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

struct SpeakerRequest {
  int count = 0;  // 0 = find out; ≥ 1 = exactly that many (at most one per segment)
};

// One speaker number (1-based) per segment of `pcm16k` (16 kHz mono). The
// voice heard first is 1, the next new voice 2, and so on. Segments without
// audible speech take the speaker of the nearest segment before them (or
// after, at the start).
base::Result<std::vector<int>> assign_speakers(std::span<const std::int16_t> pcm16k,
                                               std::span<const TimeSpan> segments,
                                               SpeakerRequest request);

// Times (ms) inside `span` where the voice changes, in order.
std::vector<std::int64_t> find_voice_changes(std::span<const std::int16_t> pcm16k, TimeSpan span);

// Gives each sentence its speaker_id from its words' speakers (`word_speakers`
// lists one number per word of all sentences, in order), splitting a
// sentence where the speaker changes between its words. Speaker ids are
// renumbered so that the first to talk is "1".
base::Result<std::vector<Sentence>> label_sentences(std::span<const Sentence> sentences,
                                                    std::span<const int> word_speakers);

}  // namespace skivra::server::speech::speakers
