#pragma once
// Insights the local engine finds by cue phrases: action items with their
// owners, decisions, open questions, dates and numbers; and answers to the
// template's questions as the best-matching passages, quoted with their
// times. Everything quoted is the transcript's own text.

#include <string>
#include <vector>

#include "analysis/corpus.hpp"

namespace skivra::server::analysis {

// The engine's own words, in the language results are written in.
struct Wording {
  std::string actions;
  std::string decisions;
  std::string open_questions;
  std::string dates_and_numbers;
  std::string not_discussed;
  std::string label_separator;  // between a speaker's label and what they said
  std::string open_quote;
  std::string close_quote;
  std::string list_separator;  // between key phrases of a title
  std::string last_separator;  // before the last of them
};

// Chinese for "zh…" languages, else English.
const Wording& wording_for(std::string_view language);

// The kinds found, in the order above; kinds with nothing found are left out.
std::vector<Insight> standard_insights(const std::vector<TimedSentence>& sentences,
                                       const Wording& wording);

Insight answer(const Corpus& corpus, const std::vector<TimedSentence>& sentences,
               const Question& question, const Wording& wording);

// "发言人 2: text", or the text alone when the speaker is not known.
std::string attributed(const TimedSentence& sentence, const Wording& wording);

}  // namespace skivra::server::analysis
