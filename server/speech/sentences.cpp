/*
 * Groups recognised words into sentences in one pass: split keeps a single open sentence, tests
 * each trimmed incoming word against it with starts_new_sentence, and on a break finishes it and
 * starts another. finish builds the text and times only from the words, so it runs only on a
 * sentence that has words. Both make_sentences overloads share split; only the one taking speakers
 * checks their count first.
 */
#include "speech/sentences.hpp"

#include <cctype>

namespace skivra::server::speech {
namespace {

// Strips spaces, tabs and line breaks from both ends; an all-blank word becomes empty and split
// drops it.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool ends_sentence(const std::string& text) {
  return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

// Joins the words, capitalises the first letter and adds "." unless the
// last word already ends the sentence.
void finish(Sentence& sentence) {
  for (const Word& word : sentence.words) {
    if (!sentence.text.empty()) sentence.text += ' ';
    sentence.text += word.text;
  }
  auto& first = sentence.text.front();
  first = static_cast<char>(std::toupper(static_cast<unsigned char>(first)));
  if (!ends_sentence(sentence.text)) sentence.text += '.';
  sentence.start_ms = sentence.words.front().start_ms;
  sentence.end_ms = sentence.words.back().end_ms;
}

// An empty open sentence never breaks, so the first word always just opens one; the pause test
// uses >= and the length test >, so a 700 ms gap breaks at default limits while a sentence
// spanning exactly max_ms does not.
bool starts_new_sentence(const Sentence& open, const std::string& open_speaker, const Word& word,
                         const std::string& speaker, const SentenceLimits& limits) {
  if (open.words.empty()) return false;
  const Word& last = open.words.back();
  return speaker != open_speaker || ends_sentence(last.text) ||
         word.start_ms - last.end_ms >= limits.pause_ms || open.words.size() >= limits.max_words ||
         word.end_ms - open.words.front().start_ms > limits.max_ms;
}

std::vector<Sentence> split(std::span<const Word> words, std::span<const std::string> speakers,
                            const SentenceLimits& limits) {
  std::vector<Sentence> sentences;
  Sentence open;
  for (std::size_t i = 0; i < words.size(); ++i) {
    Word word = words[i];
    word.text = trimmed(word.text);
    if (word.text.empty()) continue;
    // Without speakers, each word reuses the open sentence's speaker_id, so the speaker comparison
    // never breaks a sentence.
    const std::string& speaker = speakers.empty() ? open.speaker_id : speakers[i];
    if (starts_new_sentence(open, open.speaker_id, word, speaker, limits)) {
      finish(open);
      sentences.push_back(std::move(open));
      // Reset after the move so the next sentence starts with no words or text left over.
      open = Sentence{};
    }
    open.speaker_id = speaker;
    open.words.push_back(std::move(word));
  }
  if (!open.words.empty()) {
    finish(open);
    sentences.push_back(std::move(open));
  }
  return sentences;
}

}  // namespace

std::vector<Sentence> make_sentences(std::span<const Word> words, const SentenceLimits& limits) {
  return split(words, {}, limits);
}

base::Result<std::vector<Sentence>> make_sentences(std::span<const Word> words,
                                                   std::span<const std::string> speakers,
                                                   const SentenceLimits& limits) {
  if (speakers.size() != words.size()) return std::unexpected(kSpeakersDoNotMatchWords);
  return split(words, speakers, limits);
}

}  // namespace skivra::server::speech
