/*
 * Formats timed sentences as "[start_ms] speaker: text" lines and packs consecutive lines into
 * chunks whose summed token estimates stay within the budget.
 */
#include "llm/chunks.hpp"

#include "llm/tokens.hpp"

namespace skivra::server::llm {

std::string sentence_line(const TimedSentence& sentence) {
  std::string line = "[" + std::to_string(sentence.start_ms) + "] ";
  // An empty speaker drops the "speaker: " part, giving "[1500] text".
  if (!sentence.speaker.empty()) line += sentence.speaker + ": ";
  return line + sentence.text;
}

std::vector<TranscriptChunk> split_transcript(std::span<const TimedSentence> sentences,
                                              std::size_t budget) {
  std::vector<TranscriptChunk> chunks;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string line = sentence_line(sentences[i]);
    // Lines are joined by newlines, which cost nothing, so a chunk's
    // estimate is the sum of its lines'.
    const std::size_t tokens = estimate_tokens(line);
    // Example: budget 100 and lines of 60, 30 and 20 tokens give chunks of 90 and 20. A line over
    // the budget gets a chunk of its own.
    if (chunks.empty() || chunks.back().tokens + tokens > budget) {
      chunks.push_back(
          {.first = i, .count = 0, .start_ms = sentences[i].start_ms, .text = {}, .tokens = 0});
    }
    TranscriptChunk& chunk = chunks.back();
    // The newline goes only between lines, so a chunk never starts or ends with one.
    if (chunk.count > 0) chunk.text.push_back('\n');
    chunk.text += line;
    chunk.tokens += tokens;
    ++chunk.count;
  }
  return chunks;
}

}  // namespace skivra::server::llm
