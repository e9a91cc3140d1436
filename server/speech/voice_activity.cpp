#include "speech/voice_activity.hpp"

#include <algorithm>
#include <cmath>

namespace skivra::server::speech {
namespace {

constexpr float kSilenceDb = -100.0F;

struct Levels {
  std::vector<float> db;     // per frame
  std::vector<bool> speech;  // per frame
};

Levels measure(std::span<const std::int16_t> pcm) {
  Levels levels;
  SpeechDetector detector;
  for (std::size_t at = 0; at < pcm.size(); at += kFrameSamples) {
    const float db = frame_level_db(pcm.subspan(at, std::min(kFrameSamples, pcm.size() - at)));
    levels.db.push_back(db);
    levels.speech.push_back(detector.is_speech(db));
  }
  return levels;
}

// Frame spans of speech, joined across pauses shorter than `min_pause`.
std::vector<Piece> speech_regions(const Levels& levels, std::size_t min_pause) {
  std::vector<Piece> regions;
  for (std::size_t frame = 0; frame < levels.speech.size(); ++frame) {
    if (!levels.speech[frame]) continue;
    if (!regions.empty() && frame - regions.back().end < min_pause) {
      regions.back().end = frame + 1;
    } else {
      regions.push_back({frame, frame + 1});
    }
  }
  return regions;
}

// The quietest frame in [from, to).
std::size_t quietest(const Levels& levels, std::size_t from, std::size_t to) {
  const auto first = levels.db.begin() + static_cast<std::ptrdiff_t>(from);
  return from +
         static_cast<std::size_t>(
             std::min_element(first, levels.db.begin() + static_cast<std::ptrdiff_t>(to)) - first);
}

// Speech regions longer than `max_frames` cut at their quietest frames.
std::vector<Piece> bounded(const std::vector<Piece>& regions, const Levels& levels,
                           std::size_t max_frames) {
  std::vector<Piece> out;
  for (Piece region : regions) {
    while (region.end - region.begin > max_frames) {
      const std::size_t cut =
          quietest(levels, region.begin + max_frames / 2, region.begin + max_frames);
      out.push_back({region.begin, cut});
      region.begin = cut;
    }
    out.push_back(region);
  }
  return out;
}

// Groups regions [first, …) into one piece no longer than `max_frames`:
// answers the index one past its last region, ending at the longest pause
// among the places it could end.
std::size_t piece_end(const std::vector<Piece>& regions, std::size_t first,
                      std::size_t max_frames) {
  std::size_t best = first + 1;
  std::size_t best_pause = 0;
  for (std::size_t next = first + 1; next < regions.size(); ++next) {
    if (regions[next - 1].end - regions[first].begin > max_frames) return best;
    const std::size_t pause = regions[next].begin - regions[next - 1].end;
    if (pause >= best_pause) {
      best = next;
      best_pause = pause;
    }
  }
  return regions.back().end - regions[first].begin <= max_frames ? regions.size() : best;
}

}  // namespace

float frame_level_db(std::span<const std::int16_t> frame) {
  if (frame.empty()) return kSilenceDb;
  double power = 0.0;
  for (const std::int16_t sample : frame) power += static_cast<double>(sample) * sample;
  power /= static_cast<double>(frame.size()) * 32768.0 * 32768.0;
  return power <= 1e-10 ? kSilenceDb : static_cast<float>(10.0 * std::log10(power));
}

bool SpeechDetector::is_speech(float level_db) {
  if (!started_ || level_db < floor_db_) {
    floor_db_ = level_db;
    started_ = true;
  } else {
    floor_db_ += kFloorRisePerFrame;
  }
  return level_db > std::max(kQuietestSpeechDb, floor_db_ + kMarginDb);
}

std::vector<Piece> plan_pieces(std::span<const std::int16_t> pcm, const PieceLimits& limits) {
  const Levels levels = measure(pcm);
  const std::size_t margin = limits.margin_samples / kFrameSamples;
  const std::size_t max_frames =
      std::max<std::size_t>(limits.max_samples / kFrameSamples, 2 * margin + 1) - 2 * margin;
  const std::vector<Piece> regions =
      bounded(speech_regions(levels, limits.min_pause_samples / kFrameSamples), levels, max_frames);
  std::vector<Piece> pieces;
  std::size_t previous_end = 0;  // frames
  for (std::size_t first = 0; first < regions.size();) {
    const std::size_t end = piece_end(regions, first, max_frames);
    // Margins never reach into the neighbouring pieces, so no audio is
    // decoded twice where speech had to be cut without a pause.
    const std::size_t begin_frame =
        std::max(previous_end, regions[first].begin > margin ? regions[first].begin - margin : 0);
    std::size_t end_frame = regions[end - 1].end + margin;
    if (end < regions.size()) end_frame = std::min(end_frame, regions[end].begin);
    pieces.push_back(
        {begin_frame * kFrameSamples, std::min(end_frame * kFrameSamples, pcm.size())});
    previous_end = end_frame;
    first = end;
  }
  return pieces;
}

}  // namespace skivra::server::speech
