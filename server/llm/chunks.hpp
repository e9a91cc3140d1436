#pragma once
// A timed transcript cut into pieces that each fit a token budget, for
// meetings longer than a model's context: each piece is summarised on its
// own and the summaries are then combined. Sentences are never cut, and
// each line keeps its start time, so what the model writes about a piece can
// point back into the recording.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace skivra::server::llm {

struct TimedSentence {
  std::int64_t start_ms = 0;
  std::string speaker;  // the label the model should use; may be empty
  std::string text;
};

struct TranscriptChunk {
  std::size_t first = 0;  // index of its first sentence
  std::size_t count = 0;
  std::int64_t start_ms = 0;  // of its first sentence
  std::string text;           // one line per sentence, see sentence_line
  std::size_t tokens = 0;     // estimate_tokens(text)
};

// "[START_MS] SPEAKER: TEXT", or "[START_MS] TEXT" without a speaker.
std::string sentence_line(const TimedSentence& sentence);

// Consecutive sentences, in order, each in exactly one chunk, each chunk at
// most `budget` tokens. A sentence over the budget by itself gets a chunk of
// its own (over the budget) rather than being cut or dropped.
std::vector<TranscriptChunk> split_transcript(std::span<const TimedSentence> sentences,
                                              std::size_t budget);

}  // namespace skivra::server::llm
