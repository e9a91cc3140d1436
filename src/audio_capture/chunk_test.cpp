/*
 * Checks to_pcm16, loudness and chunk_of on hand-built blocks, including saturating and non-finite
 * inputs and entries past a block's size.
 */
#include "chunk.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace skivra::audio_capture {
namespace {

// Fills all 320 entries of each array but sets size separately, so a test can plant values beyond
// size that must be ignored.
MixedSamples mixed_of(std::size_t size, float system, float microphone, float mixed) {
  MixedSamples block;
  block.size = size;
  block.system.fill(system);
  block.microphone.fill(microphone);
  block.mixed.fill(mixed);
  return block;
}

TEST(Pcm16, ScalesTruncatesAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.0f, 32767},     {-1.0f, -32767},     {0.5f, 16383}, {-0.5f, -16383},    {0.0f, 0},
      {2.0f, 32767},     {-3.0f, -32767},     {inf, 32767},  {-inf, -32767},     {1e-9f, 0},
      {0.99999f, 32766}, {-0.99999f, -32766}, {0.06f, 1966}, {std::nanf(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

TEST(Loudness, IsFiveTimesRmsCappedAtOne) {
  const std::vector<float> constant_02(320, 0.2f);
  const std::vector<float> constant_01(320, 0.1f);
  const std::vector<float> silence(320, 0.0f);
  std::vector<float> alternating(320);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0.1f : -0.1f;

  EXPECT_FLOAT_EQ(loudness(constant_02), 1.0f);
  EXPECT_NEAR(loudness(constant_01), 0.5f, 1e-6);
  // Alternating ±0.1 has the same RMS as a constant 0.1: loudness measures energy, not sign.
  EXPECT_NEAR(loudness(alternating), 0.5f, 1e-6);
  EXPECT_EQ(loudness(silence), 0.0f);
  EXPECT_EQ(loudness({}), 0.0f);
  // The RMS of -1 is 1; times five is 5, capped at 1.
  EXPECT_FLOAT_EQ(loudness(std::vector<float>(10, -1.0f)), 1.0f);
}

TEST(ChunkOf, CarriesTheMixAndTheLoudnessOfEachPart) {
  const MixedSamples mixed = mixed_of(320, 0.02f, 0.04f, 0.06f);
  const Chunk chunk = chunk_of(mixed);
  // Same data pointer: chunk_of refers to the block's storage rather than copying it.
  EXPECT_EQ(chunk.samples.data(), mixed.mixed.data());
  EXPECT_EQ(chunk.samples.size(), 320u);
  EXPECT_FLOAT_EQ(chunk.volume, loudness(mixed.mixed_part()));
  EXPECT_NEAR(chunk.volume, 0.3f, 1e-6);
  EXPECT_NEAR(chunk.system_volume, 0.1f, 1e-6);
  EXPECT_NEAR(chunk.microphone_volume, 0.2f, 1e-6);
}

TEST(ChunkOf, ShortBlockCarriesOnlyItsSamples) {
  MixedSamples mixed = mixed_of(180, 0.0f, 0.0f, 0.0f);
  mixed.mixed[180] = 1.0f;  // beyond size: neither a sample nor loud
  mixed.system[180] = 1.0f;
  const Chunk chunk = chunk_of(mixed);
  EXPECT_EQ(chunk.samples.size(), 180u);
  EXPECT_EQ(chunk.volume, 0.0f);
  EXPECT_EQ(chunk.system_volume, 0.0f);
}

}  // namespace
}  // namespace skivra::audio_capture
