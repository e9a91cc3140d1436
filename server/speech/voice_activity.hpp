#pragma once
// An energy voice-activity detector on 10 ms frames. The threshold follows
// the background: a slowly rising floor that drops at once to any quieter
// frame, so a steady hum is not taken for speech and digital silence does
// not make every breath speech.
//
// plan_pieces uses it to cut a long recording at pauses into pieces that
// can be decoded independently; the streaming session uses it to end an
// utterance when the speaker pauses.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace skivra::server::speech {

inline constexpr std::size_t kFrameSamples = 160;  // 10 ms at 16 kHz

// Mean power of the frame in dB relative to full scale (−100 for silence).
float frame_level_db(std::span<const std::int16_t> frame);

class SpeechDetector {
 public:
  // True when the frame at this level is speech.
  bool is_speech(float level_db);

 private:
  static constexpr float kFloorRisePerFrame = 0.01F;  // 1 dB a second
  static constexpr float kMarginDb = 15.0F;
  static constexpr float kQuietestSpeechDb = -50.0F;
  float floor_db_ = -100.0F;
  bool started_ = false;
};

struct PieceLimits {
  std::size_t max_samples = 30 * 16000;
  // A quiet stretch at least this long separates speech; shorter ones are
  // part of it.
  std::size_t min_pause_samples = 500 * 16;
  // Quiet kept on each side of speech, so soft word edges are not clipped.
  std::size_t margin_samples = 250 * 16;
};

struct Piece {
  std::size_t begin = 0;  // samples
  std::size_t end = 0;
};

// Pieces in time order, each at most `max_samples` long, covering every
// stretch of speech; stretches of silence longer than the margins are left
// out. A piece that must be cut is cut at the longest pause that fits, and
// speech without any pause at the quietest frame. Memory: one float per
// 10 ms frame (1.4 MB for an hour).
std::vector<Piece> plan_pieces(std::span<const std::int16_t> pcm, const PieceLimits& limits = {});

}  // namespace skivra::server::speech
