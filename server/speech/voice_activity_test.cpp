#include "speech/voice_activity.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace skivra::server::speech {
namespace {

constexpr std::size_t kMs = 16;  // samples per millisecond

// Bursts of a loud tone ("speech") separated by near silence with a little
// noise, laid out in milliseconds.
struct Layout {
  std::vector<std::pair<std::size_t, std::size_t>> bursts_ms;  // start, length
  std::size_t length_ms;
};

std::vector<std::int16_t> render(const Layout& layout) {
  std::vector<std::int16_t> pcm(layout.length_ms * kMs);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>((i * 7919) % 21) - 10;
  for (const auto& [start, length] : layout.bursts_ms) {
    for (std::size_t i = start * kMs; i < (start + length) * kMs; ++i) {
      pcm[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.2));
    }
  }
  return pcm;
}

std::vector<std::pair<std::size_t, std::size_t>> in_ms(const std::vector<Piece>& pieces) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Piece& piece : pieces) out.emplace_back(piece.begin / kMs, piece.end / kMs);
  return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(VoiceActivityTest, PiecesCoverSpeechAndCutAtTheLongestPause) {
  PieceLimits limits;
  limits.max_samples = 10000 * kMs;  // 10 s
  const struct {
    const char* name;
    Layout layout;
    Spans expected;  // ms
  } rows[] = {
      {"silence only", {{}, 5000}, {}},
      {"one burst with margins", {{{1000, 2000}}, 5000}, {{750, 3250}}},
      {"margins stop at the ends", {{{100, 2000}}, 2200}, {{0, 2200}}},
      {"a short pause joins", {{{1000, 1000}, {2400, 1000}}, 5000}, {{750, 3650}}},
      // 2 s + 0.6 s pause + 2 s + 2 s pause + 2 s + 1 s pause + 2 s: all fit
      // in 10 s except the last; the cut takes the 2 s pause, not the last one.
      {"longest pause",
       {{{500, 2000}, {3100, 2000}, {7100, 2000}, {10100, 2000}}, 13000},
       {{250, 5350}, {6850, 12350}}},
  };
  for (const auto& row : rows) {
    const auto pcm = render(row.layout);
    const auto pieces = plan_pieces(pcm, limits);
    EXPECT_EQ(in_ms(pieces), row.expected) << row.name;
    for (const Piece& piece : pieces) {
      EXPECT_LE(piece.end - piece.begin, limits.max_samples) << row.name;
    }
  }
}

TEST(VoiceActivityTest, SpeechWithoutAPauseIsCutIntoAdjoiningPieces) {
  PieceLimits limits;
  limits.max_samples = 10000 * kMs;
  const auto pcm = render({{{200, 25000}}, 25200});
  const auto pieces = plan_pieces(pcm, limits);
  ASSERT_GE(pieces.size(), 3U);
  EXPECT_EQ(pieces.front().begin, 0U);
  EXPECT_EQ(pieces.back().end, pcm.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].end - pieces[i].begin, limits.max_samples) << i;
    // Not a sample decoded twice, none left out.
    if (i > 0) {
      EXPECT_EQ(pieces[i].begin, pieces[i - 1].end) << i;
    }
  }
}

TEST(VoiceActivityTest, HumIsNotSpeechButSpeechOverItIs) {
  SpeechDetector detector;
  int speech_frames = 0;
  // Ten seconds of a steady hum at −30 dBFS, which is louder than the
  // quietest speech but constant.
  for (int i = 0; i < 1000; ++i) speech_frames += detector.is_speech(-30.0F) ? 1 : 0;
  EXPECT_EQ(speech_frames, 0);
  EXPECT_TRUE(detector.is_speech(-10.0F));
  EXPECT_FALSE(detector.is_speech(-60.0F));
  EXPECT_FLOAT_EQ(frame_level_db(std::vector<std::int16_t>(160, 0)), -100.0F);
  EXPECT_NEAR(frame_level_db(std::vector<std::int16_t>(160, 32767)), 0.0F, 0.01F);
}

}  // namespace
}  // namespace skivra::server::speech
