/*
 * Scores the candidate phrases of a span of sentences by a TF-IDF-like weight and picks the best
 * ones that share no word. The constructor splits every sentence once into phrases and terms. It
 * also counts, per term, how many scopes contain it. best then counts phrases and terms only
 * within the span, scores them and picks greedily.
 */
#include "analysis/key_phrases.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "analysis/terms.hpp"

namespace skivra::server::analysis {
namespace {

struct Candidate {
  std::vector<std::string> terms;
  int count = 0;
  std::map<std::string, int> displays;  // how often each way of writing it was seen
  std::size_t first_seen = 0;
};

// Ties go to the first maximal entry, which in the map is the lexicographically smallest display.
// displays is never empty, since each sighting of a candidate records one.
std::string most_used(const Candidate& candidate) {
  return std::ranges::max_element(candidate.displays,
                                  [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace

KeyPhrases::KeyPhrases(const std::vector<TimedSentence>& sentences, const std::vector<Span>& scopes)
    : scope_count_(static_cast<double>(std::max<std::size_t>(scopes.size(), 1))) {
  for (const TimedSentence& sentence : sentences) {
    phrases_.push_back(phrases(sentence.text));
    terms_.push_back(terms(sentence.text));
  }
  for (const Span& scope : scopes) {
    std::set<std::string> seen;
    // Scope spans index terms_, so they must lie within the sentences given.
    for (std::size_t i = scope.begin; i < scope.end; ++i) {
      seen.insert(terms_[i].begin(), terms_[i].end());
    }
    // The set makes each scope count a term once, however often it is said there.
    for (const std::string& term : seen) ++spread_[term];
  }
}

std::vector<std::string> KeyPhrases::best(Span span, std::size_t count) const {
  std::map<std::string, Candidate> candidates;
  std::map<std::string, int> term_count;
  std::size_t seen = 0;
  for (std::size_t i = span.begin; i < span.end; ++i) {
    for (const Phrase& phrase : phrases_[i]) {
      if (phrase.terms.empty()) continue;
      Candidate& candidate = candidates[phrase.key];
      // The first sighting fixes the phrase's terms and its rank in order of appearance across the
      // span.
      if (candidate.count++ == 0) {
        candidate.terms = phrase.terms;
        candidate.first_seen = seen++;
      }
      ++candidate.displays[phrase.display];
    }
    for (const std::string& term : terms_[i]) ++term_count[term];
  }
  auto weight = [&](const std::string& term) {
    auto found = spread_.find(term);
    const double in_scopes = found == spread_.end() ? 1.0 : found->second;
    // A term said 3 times in the span and found in 1 of 5 scopes weighs log 4 × log 6 ≈ 2.48. A
    // term absent from spread_ counts as being in one scope.
    return std::log(1.0 + term_count[term]) * std::log(1.0 + scope_count_ / in_scopes);
  };
  // A phrase said once is kept only when nothing was said twice.
  const bool repeated =
      std::ranges::any_of(candidates, [](const auto& c) { return c.second.count > 1; });
  struct Scored {
    double score;
    std::size_t first_seen;
    const Candidate* candidate;
  };
  std::vector<Scored> scored;
  for (const auto& [key, candidate] : candidates) {
    if (repeated && candidate.count < 2) continue;
    double sum = 0;
    for (const std::string& term : candidate.terms) sum += weight(term);
    const double terms_in = static_cast<double>(candidate.terms.size());
    // Longer phrases read better as titles: their words count a little more.
    const double score = std::sqrt(static_cast<double>(candidate.count)) * sum / terms_in *
                         (1.0 + 0.5 * (terms_in - 1.0));
    scored.push_back({score, candidate.first_seen, &candidate});
  }
  std::ranges::sort(scored, [](const Scored& a, const Scored& b) {
    return a.score != b.score ? a.score > b.score : a.first_seen < b.first_seen;
  });
  std::vector<std::string> out;
  std::set<std::string> used_terms;
  for (const Scored& entry : scored) {
    if (out.size() == count) break;
    const auto& phrase_terms = entry.candidate->terms;
    // Skipping any phrase that reuses a taken word lets a lower-scored phrase fill the slot
    // instead.
    if (std::ranges::any_of(phrase_terms,
                            [&](const std::string& t) { return used_terms.contains(t); })) {
      continue;
    }
    used_terms.insert(phrase_terms.begin(), phrase_terms.end());
    out.push_back(most_used(*entry.candidate));
  }
  return out;
}

}  // namespace skivra::server::analysis
