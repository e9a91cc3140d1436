/*
 * Checks downmix and resample_to_output_rate on small byte buffers and ramps: output lengths,
 * interpolated values, each sample kind, channel averaging, NaN and infinity, and unaligned reads.
 */
#include "conversions.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace skivra::audio_capture {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using ::testing::IsEmpty;

template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

using testing_support::ramp;

TEST(Resample, OutputLengthFollowsTheRateRatio) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
    std::size_t expected;
  };
  // 96 kHz with 5 frames gives ceil(0.83) = 1, a single frame at any rate keeps one sample, and 8
  // kHz doubles 4 frames to 8.
  const Case cases[] = {
      {44100, 441, 160}, {48000, 480, 160},  {16000, 333, 333},
      {48000, 0, 0},     {44100, 1024, 372},  // ceil(1024 * 16000 / 44100) = ceil(371.5)
      {8000, 4, 8},      {22050, 1, 1},      {96000, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x " << c.frames);
    EXPECT_EQ(resample_to_output_rate(ramp(c.frames), c.rate).size(), c.expected);
  }
}

TEST(Resample, SameRateIsCopiedUnchanged) {
  const std::vector<float> input{0.25f, -0.5f, 1.0f, 0.125f};
  EXPECT_THAT(resample_to_output_rate(input, 16000), ElementsAreArray(input));
}

TEST(Resample, InterpolatesLinearlyAndHoldsTheLastSample) {
  // 48 kHz: every third input sample, no interpolation needed.
  const auto down = resample_to_output_rate(ramp(480), 48000);
  // Relies on ramp values equal to their index, so output i is exactly input position 3i.
  for (std::size_t i = 0; i < down.size(); ++i) ASSERT_FLOAT_EQ(down[i], 3.0f * i);

  // 44.1 kHz on a ramp: the value equals the fractional position.
  const auto odd = resample_to_output_rate(ramp(441), 44100);
  for (std::size_t i = 0; i < odd.size(); ++i) {
    // The tolerance allows for float rounding of positions that grow to about 440.
    ASSERT_NEAR(odd[i], 44100.0 / 16000.0 * i, 1e-3) << i;
  }

  // 8 kHz up: halfway points, and the neighbour past the end is the last sample.
  EXPECT_THAT(resample_to_output_rate(std::vector<float>{0, 1, 2, 3}, 8000),
              ElementsAre(0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f));
}

TEST(Resample, ZeroRateGivesNothingInsteadOfDividingByZero) {
  EXPECT_THAT(resample_to_output_rate(ramp(10), 0), IsEmpty());
}

TEST(Downmix, ConvertsEachKindAndAveragesChannels) {
  struct Case {
    const char* name;
    SampleKind kind;
    std::uint16_t channels;
    std::vector<std::byte> bytes;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"s16 mono copied",
       SampleKind::s16,
       1,
       bytes_of<std::int16_t>({-32768, 0, 16384, 32767}),
       {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
      {"s16 stereo mean",
       SampleKind::s16,
       2,
       bytes_of<std::int16_t>({16384, -16384, 8192, 8192}),
       {0.0f, 0.25f}},
      {"u16 offset by one",
       SampleKind::u16,
       1,
       bytes_of<std::uint16_t>({0, 32768, 49152, 65535}),
       {-1.0f, 0.0f, 0.5f, 65535.0f / 32768.0f - 1.0f}},
      {"u16 stereo mean",
       SampleKind::u16,
       2,
       bytes_of<std::uint16_t>({0, 65535}),
       {(-1.0f + (65535.0f / 32768.0f - 1.0f)) / 2.0f}},
      {"f32 three channels",
       SampleKind::f32,
       3,
       bytes_of<float>({0.3f, 0.6f, 0.9f, -1, -1, -1}),
       {0.6f, -1.0f}},
      {"f32 out of range kept", SampleKind::f32, 1, bytes_of<float>({1.5f, -2.0f}), {1.5f, -2.0f}},
      {"partial frame dropped",
       SampleKind::s16,
       2,
       bytes_of<std::int16_t>({16384, 16384, 5}),
       {0.5f}},
      {"no channels", SampleKind::f32, 0, bytes_of<float>({0.5f}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mono = downmix(c.kind, c.channels, c.bytes);
    ASSERT_EQ(mono.size(), c.expected.size());
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_THAT(mono[i], FloatEq(c.expected[i]));
  }
}

TEST(Downmix, NanBecomesSilenceAndInfinityIsKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_THAT(downmix(SampleKind::f32, 1, bytes_of<float>({nan, inf, 0.25f})),
              ElementsAre(0.0f, inf, 0.25f));
  // NaN counts as 0 in the mean: (0 + 0.5) / 2 = 0.25.
  EXPECT_THAT(downmix(SampleKind::f32, 2, bytes_of<float>({nan, 0.5f})), ElementsAre(0.25f));
}

TEST(Downmix, ReadsUnalignedBuffers) {
  auto bytes = bytes_of<float>({0.0f, 0.75f, -0.25f});
  // A leading byte moves the floats off their natural alignment; downmix must still read them
  // correctly.
  bytes.insert(bytes.begin(), std::byte{0});
  EXPECT_THAT(downmix(SampleKind::f32, 1, std::span(bytes).subspan(1)),
              ElementsAre(0.0f, 0.75f, -0.25f));
}

}  // namespace
}  // namespace skivra::audio_capture
