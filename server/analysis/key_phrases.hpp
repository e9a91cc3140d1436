#pragma once
// The phrases that say what a stretch of a meeting is about: frequent in it
// and rare elsewhere.

#include <map>
#include <string>
#include <vector>

#include "analysis/corpus.hpp"
#include "analysis/terms.hpp"

namespace skivra::server::analysis {

class KeyPhrases {
 public:
  // A word found in many of `scopes` (the chapters) weighs less.
  KeyPhrases(const std::vector<TimedSentence>& sentences, const std::vector<Span>& scopes);

  // Up to `count` phrases of `span`, best first, no two sharing a word.
  std::vector<std::string> best(Span span, std::size_t count) const;

 private:
  std::vector<std::vector<Phrase>> phrases_;     // per sentence
  std::vector<std::vector<std::string>> terms_;  // per sentence
  std::map<std::string, int> spread_;            // term -> scopes it occurs in
  double scope_count_ = 1;
};

}  // namespace skivra::server::analysis
