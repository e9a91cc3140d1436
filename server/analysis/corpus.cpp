/*
 * Scores and splits a transcript by shared terms. Corpus gives each sentence term ids and a
 * unit-length tf-idf vector; text_rank links similar sentences of a span and spreads score over
 * that graph, pick_diverse takes the best while skipping near repeats, and chapters cuts where
 * overlap between neighbouring stretches dips deepest. chapters indexes the corpus by sentence
 * position, so both must come from the same sentences.
 */
#include "analysis/corpus.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/terms.hpp"

namespace skivra::server::analysis {
namespace {

// Sentences with fewer terms ("Sure.", "Sounds good") take no part in
// ranking.
constexpr std::size_t kMinRankedTerms = 4;
// Similarities below this add no edge to the sentence graph.
constexpr double kMinEdge = 0.05;
// Share of a score passed along edges each round; the rest, 0.15 / n, goes to every sentence.
constexpr double kDamping = 0.85;
// A fixed number of rounds, with no convergence test.
constexpr int kRankIterations = 40;

// Segmentation compares blocks of kBlockUnits units of about kUnitTerms
// terms on either side of each gap between units.
constexpr std::size_t kUnitTerms = 20;
// With 4, chapters needs at least 9 units before it cuts anything.
constexpr std::size_t kBlockUnits = 4;

double norm(const SparseVector& v) {
  double sum = 0;
  for (const auto& [id, weight] : v) sum += weight * weight;
  return std::sqrt(sum);
}

// Sorts so equal ids sit together and returns (id, count) pairs in id order, the order cosine's
// merge needs: ids {5, 2, 5} give {(2, 1), (5, 2)}.
SparseVector counted(const std::vector<int>& ids) {
  std::vector<int> sorted = ids;
  std::ranges::sort(sorted);
  SparseVector out;
  for (int id : sorted) {
    if (!out.empty() && out.back().first == id) {
      out.back().second += 1;
    } else {
      out.emplace_back(id, 1.0);
    }
  }
  return out;
}

// Each sentence's edges to the others of the span, both ways.
using Graph = std::vector<std::vector<std::pair<std::size_t, double>>>;

// Sentence vectors have unit length, so each summed product is a cosine. Sentences under
// kMinRankedTerms terms are kept out of the postings and skipped as sources, so they get no edges.
Graph similarity_graph(const Corpus& corpus, Span span) {
  Graph graph(span.size());
  // Inverted index over the ranked sentences: term -> (sentence, weight).
  std::unordered_map<int, std::vector<std::pair<std::size_t, double>>> postings;
  for (std::size_t i = 0; i < span.size(); ++i) {
    if (corpus.term_ids(span.begin + i).size() < kMinRankedTerms) continue;
    for (const auto& [id, weight] : corpus.vector(span.begin + i)) {
      postings[id].emplace_back(i, weight);
    }
  }
  // shared sums each later partner's products and touched lists which entries to clear, so each
  // sentence costs only its overlapping postings rather than a pass over the whole span.
  std::vector<double> shared(span.size(), 0.0);
  std::vector<std::size_t> touched;
  for (std::size_t i = 0; i < span.size(); ++i) {
    if (corpus.term_ids(span.begin + i).size() < kMinRankedTerms) continue;
    for (const auto& [id, weight] : corpus.vector(span.begin + i)) {
      for (const auto& [j, other] : postings[id]) {
        // Each pair is scored once, from its lower index, and the edge is added both ways below.
        if (j <= i) continue;
        if (shared[j] == 0.0) touched.push_back(j);
        shared[j] += weight * other;
      }
    }
    std::ranges::sort(touched);
    for (std::size_t j : touched) {
      if (shared[j] >= kMinEdge) {
        graph[i].emplace_back(j, shared[j]);
        graph[j].emplace_back(i, shared[j]);
      }
      shared[j] = 0.0;
    }
    touched.clear();
  }
  return graph;
}

// Term counts of units [first, last), added up.
SparseVector block(const std::vector<SparseVector>& units, std::size_t first, std::size_t last) {
  std::unordered_map<int, double> sum;
  for (std::size_t u = first; u < last; ++u) {
    for (const auto& [id, count] : units[u]) sum[id] += count;
  }
  SparseVector out(sum.begin(), sum.end());
  std::ranges::sort(out);
  return out;
}

// How far the cohesion at each gap dips below the peaks on either side.
std::vector<double> depths(const std::vector<double>& cohesion) {
  // For each gap, walks outward while values keep rising to find the nearest peak on each side;
  // cohesion {0.6, 0.3, 0.5} gives gap 1 a depth of 0.3 + 0.2 = 0.5 and gap 0 a depth of 0.
  std::vector<double> out(cohesion.size(), 0.0);
  for (std::size_t g = 0; g < cohesion.size(); ++g) {
    double left = cohesion[g];
    for (std::size_t i = g; i-- > 0 && cohesion[i] >= left;) left = cohesion[i];
    double right = cohesion[g];
    for (std::size_t i = g + 1; i < cohesion.size() && cohesion[i] >= right; ++i) {
      right = cohesion[i];
    }
    out[g] = (left - cohesion[g]) + (right - cohesion[g]);
  }
  return out;
}

}  // namespace

// Merges two id-sorted vectors to get the dot product; an empty or zero-length vector gives 0.
double cosine(const SparseVector& a, const SparseVector& b) {
  double dot = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i].first < b[j].first) {
      ++i;
    } else if (b[j].first < a[i].first) {
      ++j;
    } else {
      dot += a[i++].second * b[j++].second;
    }
  }
  const double lengths = norm(a) * norm(b);
  return lengths > 0 ? dot / lengths : 0.0;
}

Corpus::Corpus(const std::vector<TimedSentence>& sentences) {
  std::vector<int> document_frequency;
  term_ids_.reserve(sentences.size());
  for (const TimedSentence& sentence : sentences) {
    std::vector<int> ids;
    for (std::string& term : terms(sentence.text)) {
      // Ids are handed out in order of first appearance, so they index document_frequency and idf_
      // directly.
      auto [it, added] = ids_.try_emplace(std::move(term), static_cast<int>(ids_.size()));
      if (added) document_frequency.push_back(0);
      ids.push_back(it->second);
    }
    std::vector<int> distinct = ids;
    std::ranges::sort(distinct);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Counted once per sentence however often the term repeats.
    for (int id : distinct) ++document_frequency[static_cast<std::size_t>(id)];
    term_ids_.push_back(std::move(ids));
  }
  const double count = static_cast<double>(sentences.size());
  // Every df is at least 1; with 10 sentences, a term in 2 of them gets log(1 + 5), about 1.79.
  for (int df : document_frequency) idf_.push_back(std::log(1.0 + count / df));
  vectors_.reserve(term_ids_.size());
  for (const std::vector<int>& ids : term_ids_) {
    SparseVector v = counted(ids);
    // Sublinear term weight: a term used 3 times gets 1 + ln 3, about 2.10, times its idf.
    for (auto& [id, weight] : v)
      weight = (1.0 + std::log(weight)) * idf_[static_cast<std::size_t>(id)];
    // A sentence without terms has an empty vector, so nothing is divided by its zero length.
    const double length = norm(v);
    for (auto& entry : v) entry.second /= length;
    vectors_.push_back(std::move(v));
  }
}

// Terms the corpus never saw are dropped; the result is weighted like a sentence but not
// normalised, which cosine makes up for.
SparseVector Corpus::query(const std::vector<std::string>& query_terms) const {
  std::vector<int> ids;
  for (const std::string& term : query_terms) {
    if (auto found = ids_.find(term); found != ids_.end()) ids.push_back(found->second);
  }
  SparseVector v = counted(ids);
  for (auto& [id, weight] : v)
    weight = (1.0 + std::log(weight)) * idf_[static_cast<std::size_t>(id)];
  return v;
}

std::vector<double> text_rank(const Corpus& corpus, Span span) {
  const Graph graph = similarity_graph(corpus, span);
  const std::size_t n = span.size();
  std::vector<double> out_weight(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& [j, weight] : graph[i]) out_weight[i] += weight;
  }
  // Starts from an even spread; the max avoids dividing by zero for an empty span.
  std::vector<double> score(n, 1.0 / std::max<std::size_t>(n, 1));
  std::vector<double> next(n);
  for (int round = 0; round < kRankIterations; ++round) {
    for (std::size_t i = 0; i < n; ++i) {
      double incoming = 0;
      for (const auto& [j, weight] : graph[i]) incoming += weight / out_weight[j] * score[j];
      next[i] = (1.0 - kDamping) / static_cast<double>(n) + kDamping * incoming;
    }
    score.swap(next);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Sentences without edges would keep (1 - kDamping) / n; zeroing them keeps pick_diverse from
    // choosing them.
    if (graph[i].empty()) score[i] = 0.0;
  }
  return score;
}

std::vector<std::size_t> pick_diverse(const Corpus& corpus, Span span,
                                      const std::vector<double>& scores, std::size_t count,
                                      double max_similarity) {
  std::vector<std::size_t> order(span.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Highest score first; the stable sort puts the earlier sentence first on ties.
  std::ranges::stable_sort(order,
                           [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<std::size_t> picked;
  for (std::size_t local : order) {
    // Scores are in falling order, so once one is not positive none after it are.
    if (picked.size() == count || scores[local] <= 0.0) break;
    const SparseVector& candidate = corpus.vector(span.begin + local);
    const bool repeats = std::ranges::any_of(picked, [&](std::size_t taken) {
      return cosine(candidate, corpus.vector(taken)) > max_similarity;
    });
    if (!repeats) picked.push_back(span.begin + local);
  }
  std::ranges::sort(picked);
  return picked;
}

std::vector<Span> chapters(const Corpus& corpus, const std::vector<TimedSentence>& sentences,
                           std::int64_t min_chapter_ms) {
  if (sentences.empty()) return {};
  // Units: runs of whole sentences of about kUnitTerms terms each.
  std::vector<Span> unit_spans;
  std::vector<SparseVector> units;
  std::vector<int> unit_terms;
  std::size_t unit_begin = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto& ids = corpus.term_ids(i);
    unit_terms.insert(unit_terms.end(), ids.begin(), ids.end());
    // A unit closes once it holds 20 terms or the sentences run out: sentences of 8, 7, 9 and 3
    // terms make units of three sentences and one.
    if (unit_terms.size() >= kUnitTerms || i + 1 == sentences.size()) {
      unit_spans.push_back({unit_begin, i + 1});
      units.push_back(counted(unit_terms));
      unit_terms.clear();
      unit_begin = i + 1;
    }
  }
  const std::size_t gaps = units.size() - 1;  // gap g lies before unit g + 1
  if (units.size() < 2 * kBlockUnits + 1) return {Span{0, sentences.size()}};
  std::vector<double> cohesion(gaps);
  for (std::size_t g = 0; g < gaps; ++g) {
    const std::size_t split = g + 1;
    // Blocks of up to kBlockUnits units on each side, shorter at the ends: gap 0 compares unit 0
    // with units 1 to 4.
    cohesion[g] = cosine(block(units, split >= kBlockUnits ? split - kBlockUnits : 0, split),
                         block(units, split, std::min(units.size(), split + kBlockUnits)));
  }
  std::vector<double> smooth(gaps);
  for (std::size_t g = 0; g < gaps; ++g) {
    const std::size_t first = g == 0 ? 0 : g - 1;
    const std::size_t last = std::min(gaps, g + 2);
    smooth[g] = std::accumulate(cohesion.begin() + static_cast<std::ptrdiff_t>(first),
                                cohesion.begin() + static_cast<std::ptrdiff_t>(last), 0.0) /
                static_cast<double>(last - first);
  }
  const std::vector<double> depth = depths(smooth);
  const double mean = std::accumulate(depth.begin(), depth.end(), 0.0) / static_cast<double>(gaps);
  // Gaps that dip deeper than the average one are topic changes.
  const double threshold = mean;

  std::vector<std::size_t> order(gaps);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order,
                           [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });
  const std::int64_t first_ms = sentences.front().start_ms;
  const std::int64_t last_ms = sentences.back().end_ms;
  std::vector<std::size_t> starts;  // sentence indices
  for (std::size_t g : order) {
    if (depth[g] <= threshold) break;
    // A chapter starts at the first sentence of the unit after the gap; this is never sentence 0.
    const std::size_t start = unit_spans[g + 1].begin;
    const std::int64_t at = sentences[start].start_ms;
    if (at - first_ms < min_chapter_ms || last_ms - at < min_chapter_ms) continue;
    const bool crowded = std::ranges::any_of(starts, [&](std::size_t other) {
      return std::abs(sentences[other].start_ms - at) < min_chapter_ms;
    });
    // Deeper gaps are taken first, so a shallower one within min_chapter_ms of a chosen start
    // loses.
    if (!crowded) starts.push_back(start);
  }
  // Sentence 0 always starts the first chapter; each chapter ends where the next begins.
  starts.push_back(0);
  std::ranges::sort(starts);
  std::vector<Span> out;
  for (std::size_t c = 0; c < starts.size(); ++c) {
    out.push_back({starts[c], c + 1 < starts.size() ? starts[c + 1] : sentences.size()});
  }
  return out;
}

}  // namespace skivra::server::analysis
