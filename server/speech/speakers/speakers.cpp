#include "speech/speakers/speakers.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "speech/speakers/gaussian.hpp"
#include "speech/speakers/mfcc.hpp"

namespace skivra::server::speech::speakers {
namespace {

// Frames quieter than this, relative to the loudest, or absolutely, are
// pauses and breath; they say nothing about the voice.
constexpr double kVoicedBelowLoudest = 9.2;  // ≈ 40 dB in log power
constexpr double kVoicedFloor = 4.6;         // ≈ RMS 10 of 32768
// Fewer voiced frames than this cannot describe a voice on their own.
constexpr std::size_t kMinUnitFrames = 20;
// A change point needs at least a second of speech on each side.
constexpr std::size_t kMinChangeSide = 100;
constexpr std::size_t kChangeStep = 5;
// Beyond this many pieces (about a quarter hour of words) they are first
// joined with their neighbours while they sound alike and stay short, which
// bounds the clustering's memory (a float per pair) and time.
constexpr std::size_t kDirectClusteringLimit = 2000;
constexpr double kMaxJoinedFrames = 300;
// Finding the number of voices, a voice heard for less than this (3 s of
// speech) is not told apart: a few odd words are no new speaker.
constexpr double kMinSpeakerFrames = 300;
// Penalty weights of the information criterion. Merging picks the closest
// pair at weight 1; finding the number of voices stops at a stricter weight,
// because speech is far from one Gaussian per voice and a plain criterion
// splits one voice into several (both chosen in the middle of the range that
// separated the test voices without splitting one).
constexpr double kChangePenalty = 2.5;
constexpr double kClusterPenalty = 1.0;
constexpr double kStopPenalty = 5.0;
constexpr std::int64_t kFrameMs = 10;

// A stretch of one voice: the voiced frames of part of one segment.
struct Unit {
  std::size_t segment = 0;
  GaussianSums sums;
};

struct Analysis {
  std::vector<Features> features;  // normalised, one per frame (unvoiced ones unused)
  std::vector<bool> voiced;
};

std::pair<std::size_t, std::size_t> frame_range(TimeSpan span, std::size_t frames) {
  const auto first = static_cast<std::size_t>(std::max<std::int64_t>(0, span.start_ms / kFrameMs));
  const auto last = static_cast<std::size_t>(std::max<std::int64_t>(0, span.end_ms / kFrameMs));
  return {std::min(first, frames), std::min(last, frames)};
}

Analysis analyse(std::span<const std::int16_t> pcm, std::span<const TimeSpan> spans) {
  const std::vector<Frame> frames = frames_of(pcm);
  Analysis analysis;
  analysis.voiced.assign(frames.size(), false);
  double loudest = -std::numeric_limits<double>::infinity();
  for (const auto& span : spans) {
    const auto [first, last] = frame_range(span, frames.size());
    for (std::size_t i = first; i < last; ++i) loudest = std::max(loudest, frames[i].log_energy);
  }
  const double threshold = std::max(kVoicedFloor, loudest - kVoicedBelowLoudest);
  std::vector<Features> voiced_features;
  for (const auto& span : spans) {
    const auto [first, last] = frame_range(span, frames.size());
    for (std::size_t i = first; i < last; ++i) {
      if (frames[i].log_energy >= threshold) analysis.voiced[i] = true;
    }
  }
  analysis.features.resize(frames.size());
  std::vector<std::size_t> voiced_indices;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (analysis.voiced[i]) {
      voiced_indices.push_back(i);
      voiced_features.push_back(frames[i].mfcc);
    }
  }
  normalise_mean(voiced_features);
  for (std::size_t k = 0; k < voiced_indices.size(); ++k) {
    analysis.features[voiced_indices[k]] = voiced_features[k];
  }
  return analysis;
}

std::vector<std::size_t> voiced_frames(const Analysis& analysis, TimeSpan span) {
  const auto [first, last] = frame_range(span, analysis.voiced.size());
  std::vector<std::size_t> indices;
  for (std::size_t i = first; i < last; ++i) {
    if (analysis.voiced[i]) indices.push_back(i);
  }
  return indices;
}

GaussianSums sums_of(const Analysis& analysis, std::span<const std::size_t> frames) {
  GaussianSums sums;
  for (const std::size_t i : frames) sums.add(analysis.features[i]);
  return sums;
}

// Splits `frames` (indices into the analysis) at the most likely change,
// recursively, while the change is more likely than no change. Appends the
// positions in `frames` where a new voice starts.
void split_at_changes(const Analysis& analysis, std::span<const std::size_t> frames,
                      std::size_t offset, std::vector<std::size_t>& cuts) {
  if (frames.size() < 2 * kMinChangeSide) return;
  const GaussianSums total = sums_of(analysis, frames);
  GaussianSums left = sums_of(analysis, frames.first(kMinChangeSide));
  double best_score = 0.0;
  std::size_t best_at = 0;
  for (std::size_t at = kMinChangeSide; at + kMinChangeSide <= frames.size(); at += kChangeStep) {
    GaussianSums right = total;
    right -= left;
    const double score = delta_bic(left, right, kChangePenalty);
    if (score > best_score) {
      best_score = score;
      best_at = at;
    }
    for (std::size_t k = at; k < std::min(at + kChangeStep, frames.size()); ++k) {
      left.add(analysis.features[frames[k]]);
    }
  }
  if (best_at == 0) return;
  split_at_changes(analysis, frames.first(best_at), offset, cuts);
  cuts.push_back(offset + best_at);
  split_at_changes(analysis, frames.subspan(best_at), offset + best_at, cuts);
}

std::vector<Unit> units_of(const Analysis& analysis, std::span<const TimeSpan> segments) {
  std::vector<Unit> units;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const std::vector<std::size_t> frames = voiced_frames(analysis, segments[s]);
    if (frames.size() < kMinUnitFrames) continue;
    std::vector<std::size_t> cuts;
    split_at_changes(analysis, frames, 0, cuts);
    cuts.push_back(frames.size());
    std::size_t begin = 0;
    for (const std::size_t end : cuts) {
      units.push_back({s, sums_of(analysis, std::span(frames).subspan(begin, end - begin))});
      begin = end;
    }
  }
  return units;
}

// Agglomerative clustering on ΔBIC with nearest-neighbour bookkeeping.
// Returns each unit's cluster index.
class Clustering {
 public:
  explicit Clustering(std::vector<GaussianSums> clusters)
      : sums_(std::move(clusters)), owner_(sums_.size()), active_(sums_.size(), true) {
    std::iota(owner_.begin(), owner_.end(), std::size_t{0});
    const std::size_t n = sums_.size();
    distance_.assign(n * n, std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j)
        set(i, j, delta_bic(sums_[i], sums_[j], kClusterPenalty));
    }
    nearest_.resize(n);
    for (std::size_t i = 0; i < n; ++i) find_nearest(i);
    remaining_ = n;
  }

  // Merges while more than `target` clusters remain; with `target` 0, while
  // two clusters are more likely one voice than two.
  void run(std::size_t target) {
    while (remaining_ > std::max<std::size_t>(target, 1)) {
      std::size_t best = sums_.size();
      for (std::size_t i = 0; i < sums_.size(); ++i) {
        if (active_[i] && nearest_[i] != i &&
            (best == sums_.size() || at(i, nearest_[i]) < at(best, nearest_[best]))) {
          best = i;
        }
      }
      if (best == sums_.size()) return;
      if (target == 0 && delta_bic(sums_[best], sums_[nearest_[best]], kStopPenalty) > 0.0) {
        best = smallest();
        if (sums_[best].count >= kMinSpeakerFrames) return;
      }
      merge(std::min(best, nearest_[best]), std::max(best, nearest_[best]));
    }
  }

  // The cluster each original unit ended in.
  std::vector<std::size_t> labels() const {
    std::vector<std::size_t> result(owner_.size());
    for (std::size_t i = 0; i < owner_.size(); ++i) {
      std::size_t root = i;
      while (owner_[root] != root) root = owner_[root];
      result[i] = root;
    }
    return result;
  }

 private:
  float at(std::size_t i, std::size_t j) const { return distance_[i * sums_.size() + j]; }
  void set(std::size_t i, std::size_t j, double value) {
    distance_[i * sums_.size() + j] = static_cast<float>(value);
    distance_[j * sums_.size() + i] = static_cast<float>(value);
  }

  std::size_t smallest() const {
    std::size_t found = sums_.size();
    for (std::size_t i = 0; i < sums_.size(); ++i) {
      if (active_[i] && (found == sums_.size() || sums_[i].count < sums_[found].count)) found = i;
    }
    return found;
  }

  void find_nearest(std::size_t i) {
    nearest_[i] = i;
    for (std::size_t j = 0; j < sums_.size(); ++j) {
      if (j != i && active_[j] && (nearest_[i] == i || at(i, j) < at(i, nearest_[i])))
        nearest_[i] = j;
    }
  }

  void merge(std::size_t keep, std::size_t gone) {
    sums_[keep] += sums_[gone];
    active_[gone] = false;
    owner_[gone] = keep;
    --remaining_;
    for (std::size_t k = 0; k < sums_.size(); ++k) {
      if (active_[k] && k != keep) set(keep, k, delta_bic(sums_[keep], sums_[k], kClusterPenalty));
    }
    for (std::size_t k = 0; k < sums_.size(); ++k) {
      if (!active_[k] || k == keep) continue;
      if (nearest_[k] == keep || nearest_[k] == gone) {
        find_nearest(k);
      } else if (at(k, keep) < at(k, nearest_[k])) {
        nearest_[k] = keep;
      }
    }
    find_nearest(keep);
  }

  std::vector<GaussianSums> sums_;
  std::vector<std::size_t> owner_;
  std::vector<bool> active_;
  std::vector<float> distance_;
  std::vector<std::size_t> nearest_;
  std::size_t remaining_ = 0;
};

// Joins neighbouring units of the same segment order while they sound alike
// and the result stays short. Returns the joined sums and, per unit, the
// index of the group it went into.
std::pair<std::vector<GaussianSums>, std::vector<std::size_t>> join_neighbours(
    const std::vector<Unit>& units) {
  std::vector<GaussianSums> groups;
  std::vector<std::size_t> group_of(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (!groups.empty() && groups.back().count + units[i].sums.count <= kMaxJoinedFrames &&
        delta_bic(groups.back(), units[i].sums, kClusterPenalty) < 0.0) {
      groups.back() += units[i].sums;
    } else {
      groups.push_back(units[i].sums);
    }
    group_of[i] = groups.size() - 1;
  }
  return {std::move(groups), std::move(group_of)};
}

std::vector<std::size_t> cluster_units(const std::vector<Unit>& units, int count) {
  std::vector<GaussianSums> starts;
  std::vector<std::size_t> start_of(units.size());
  if (units.size() > kDirectClusteringLimit) {
    std::tie(starts, start_of) = join_neighbours(units);
  } else {
    for (std::size_t i = 0; i < units.size(); ++i) {
      starts.push_back(units[i].sums);
      start_of[i] = i;
    }
  }
  Clustering clustering(std::move(starts));
  clustering.run(static_cast<std::size_t>(count));
  const std::vector<std::size_t> start_labels = clustering.labels();
  std::vector<std::size_t> labels(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) labels[i] = start_labels[start_of[i]];
  return labels;
}

// Each segment takes the cluster holding most of its voiced frames; silent
// segments take a neighbour's. Returns -1 for every segment when none spoke.
std::vector<long> segment_clusters(const std::vector<Unit>& units,
                                   const std::vector<std::size_t>& labels, std::size_t segments) {
  std::vector<std::map<std::size_t, double>> weight(segments);
  for (std::size_t i = 0; i < units.size(); ++i)
    weight[units[i].segment][labels[i]] += units[i].sums.count;
  std::vector<long> clusters(segments, -1);
  for (std::size_t s = 0; s < segments; ++s) {
    double most = 0.0;
    for (const auto& [cluster, frames] : weight[s]) {
      if (frames > most) {
        most = frames;
        clusters[s] = static_cast<long>(cluster);
      }
    }
  }
  long previous = -1;
  for (auto& cluster : clusters) {
    if (cluster < 0) cluster = previous;
    previous = cluster;
  }
  long next = -1;
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
    if (*it < 0) *it = next;
    next = *it;
  }
  return clusters;
}

// Speaker numbers in order of first appearance in time.
std::vector<int> number_by_appearance(const std::vector<long>& clusters,
                                      std::span<const TimeSpan> segments) {
  std::vector<std::size_t> order(segments.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return segments[i].start_ms; });
  std::map<long, int> numbers;
  std::vector<int> speakers(segments.size(), 1);
  for (const std::size_t i : order) {
    const auto [it, added] = numbers.try_emplace(clusters[i], static_cast<int>(numbers.size()) + 1);
    speakers[i] = it->second;
  }
  return speakers;
}

std::string piece_text(std::span<const Word> words, char ending) {
  std::string text;
  for (const auto& word : words) {
    if (word.text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word.text;
  }
  if (text.empty()) return text;
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (!std::ispunct(static_cast<unsigned char>(text.back()))) text += ending;
  return text;
}

}  // namespace

base::Result<std::vector<int>> assign_speakers(std::span<const std::int16_t> pcm16k,
                                               std::span<const TimeSpan> segments,
                                               SpeakerRequest request) {
  if (request.count < 0) return std::unexpected(std::string(kCountNegative));
  for (const auto& segment : segments) {
    if (segment.end_ms < segment.start_ms) return std::unexpected(std::string(kSegmentReversed));
  }
  if (segments.empty()) return std::vector<int>{};
  if (request.count == 1) return std::vector<int>(segments.size(), 1);
  const Analysis analysis = analyse(pcm16k, segments);
  const std::vector<Unit> units = units_of(analysis, segments);
  const std::vector<std::size_t> labels = cluster_units(units, request.count);
  return number_by_appearance(segment_clusters(units, labels, segments.size()), segments);
}

std::vector<std::int64_t> find_voice_changes(std::span<const std::int16_t> pcm16k, TimeSpan span) {
  const Analysis analysis = analyse(pcm16k, std::span(&span, 1));
  const std::vector<std::size_t> frames = voiced_frames(analysis, span);
  std::vector<std::size_t> cuts;
  split_at_changes(analysis, frames, 0, cuts);
  std::vector<std::int64_t> times;
  for (const std::size_t cut : cuts)
    times.push_back(static_cast<std::int64_t>(frames[cut]) * kFrameMs);
  return times;
}

base::Result<std::vector<Sentence>> label_sentences(std::span<const Sentence> sentences,
                                                    std::span<const int> word_speakers) {
  std::size_t word_count = 0;
  for (const auto& sentence : sentences) word_count += sentence.words.size();
  if (word_count != word_speakers.size())
    return std::unexpected(std::string(kWordSpeakersMismatch));

  std::map<int, int> numbers;  // as given → in order of first appearance
  auto renumber = [&](int speaker) {
    return numbers.try_emplace(speaker, static_cast<int>(numbers.size()) + 1).first->second;
  };
  std::vector<Sentence> result;
  std::size_t next_word = 0;
  int current = 0;  // last speaker seen; sentences without words keep it
  for (const auto& sentence : sentences) {
    const std::span<const int> speakers = word_speakers.subspan(next_word, sentence.words.size());
    next_word += sentence.words.size();
    const bool one_voice =
        std::ranges::adjacent_find(speakers, std::ranges::not_equal_to{}) == speakers.end();
    if (one_voice) {
      Sentence copy = sentence;
      if (!speakers.empty()) current = renumber(speakers.front());
      copy.speaker_id = std::to_string(std::max(current, 1));
      result.push_back(std::move(copy));
      continue;
    }
    const char ending =
        !sentence.text.empty() && std::ispunct(static_cast<unsigned char>(sentence.text.back()))
            ? sentence.text.back()
            : '.';
    std::size_t begin = 0;
    while (begin < speakers.size()) {
      std::size_t end = begin + 1;
      while (end < speakers.size() && speakers[end] == speakers[begin]) ++end;
      const std::span<const Word> words = std::span(sentence.words).subspan(begin, end - begin);
      Sentence piece;
      piece.text = piece_text(words, end == speakers.size() ? ending : '.');
      piece.start_ms = begin == 0 ? sentence.start_ms : words.front().start_ms;
      piece.end_ms = end == speakers.size() ? sentence.end_ms : words.back().end_ms;
      current = renumber(speakers[begin]);
      piece.speaker_id = std::to_string(current);
      piece.words.assign(words.begin(), words.end());
      if (!piece.text.empty()) result.push_back(std::move(piece));
      begin = end;
    }
  }
  return result;
}

}  // namespace skivra::server::speech::speakers
