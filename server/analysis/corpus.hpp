#pragma once
// A transcript as the local engine measures it: each sentence's terms, its
// TF-IDF vector, and the ranking and topic segmentation built on those.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/engine.hpp"

namespace skivra::server::analysis {

// Term id and weight, sorted by id.
using SparseVector = std::vector<std::pair<int, double>>;

double cosine(const SparseVector& a, const SparseVector& b);

// Sentences [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

class Corpus {
 public:
  explicit Corpus(const std::vector<TimedSentence>& sentences);

  std::size_t size() const { return term_ids_.size(); }
  // The sentence's term ids, repeats kept.
  const std::vector<int>& term_ids(std::size_t sentence) const { return term_ids_[sentence]; }
  // TF-IDF, unit length (empty for a sentence without terms).
  const SparseVector& vector(std::size_t sentence) const { return vectors_[sentence]; }
  // A query weighed as the sentences are; unknown terms are left out.
  SparseVector query(const std::vector<std::string>& terms) const;

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<double> idf_;
  std::vector<std::vector<int>> term_ids_;
  std::vector<SparseVector> vectors_;
};

// Centrality of each sentence of `span` in the graph of their similarities
// (TextRank); sentences too short to say anything score zero.
std::vector<double> text_rank(const Corpus& corpus, Span span);

// Up to `count` sentences of `span`, best score first, each less similar
// than `max_similarity` to those already taken; returned in time order.
std::vector<std::size_t> pick_diverse(const Corpus& corpus, Span span,
                                      const std::vector<double>& scores, std::size_t count,
                                      double max_similarity);

// Where the topic changes, by lexical cohesion between neighbouring blocks
// of text: the chapters, in order, together covering every sentence.
// `min_chapter_ms` keeps chapters from being shorter than that.
std::vector<Span> chapters(const Corpus& corpus, const std::vector<TimedSentence>& sentences,
                           std::int64_t min_chapter_ms);

}  // namespace skivra::server::analysis
