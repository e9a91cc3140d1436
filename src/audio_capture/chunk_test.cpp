#include "chunk.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace skivra::audio_capture {
namespace {

using testing_support::decode_pcm16;

Chunk chunk_of(std::size_t size, float system, float microphone, float mixed) {
  Chunk chunk;
  chunk.size = size;
  chunk.system.fill(system);
  chunk.microphone.fill(microphone);
  chunk.mixed.fill(mixed);
  return chunk;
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
  EXPECT_NEAR(loudness(alternating), 0.5f, 1e-6);
  EXPECT_EQ(loudness(silence), 0.0f);
  EXPECT_EQ(loudness({}), 0.0f);
  EXPECT_FLOAT_EQ(loudness(std::vector<float>(10, -1.0f)), 1.0f);
}

TEST(Base64, EncodesLittleEndianPcmWithPadding) {
  EXPECT_EQ(pcm16_base64(std::vector<float>{1.0f, -1.0f, 0.5f}), "/38BgP8/");
  EXPECT_EQ(pcm16_base64(std::vector<float>{1.0f}), "/38=");
  EXPECT_EQ(pcm16_base64({}), "");
  EXPECT_EQ(pcm16_base64(std::vector<float>(320, 0.3f)).size(), 856u);
}

TEST(Payload, HasTheMembersInOrderWithTheChunksFigures) {
  const Chunk chunk = chunk_of(320, 0.02f, 0.04f, 0.06f);
  const Json payload = chunk_payload(chunk);

  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("data", "sample_rate", "channels", "source", "volume",
                                           "source_volumes"));
  std::vector<std::string> volume_keys;
  for (const auto& item : payload["source_volumes"].items()) volume_keys.push_back(item.key());
  EXPECT_THAT(volume_keys, ::testing::ElementsAre("system", "microphone"));

  EXPECT_EQ(payload["sample_rate"], 16000);
  EXPECT_EQ(payload["channels"], 1);
  EXPECT_EQ(payload["source"], "mixed");
  EXPECT_EQ(payload["data"].get<std::string>().size(), 856u);
  EXPECT_THAT(decode_pcm16(payload["data"].get<std::string>()), ::testing::Each(1966));
  // The figures are 32-bit floats, written as the shortest text that reads
  // back as the same float (0.299999982118607 would be the double's digits).
  const std::string text = payload.dump();
  EXPECT_NE(text.find(R"("volume":0.29999998,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("source_volumes":{"system":0.099999994,"microphone":0.19999999})"),
            std::string::npos)
      << text;
}

TEST(Payload, ShortChunkEncodesOnlyItsSamples) {
  Chunk chunk = chunk_of(180, 0.0f, 0.0f, 0.0f);
  chunk.mixed[0] = 1.0f;
  chunk.mixed[179] = -1.0f;
  chunk.mixed[180] = 0.5f;  // beyond size: must not appear
  const auto samples = decode_pcm16(chunk_payload(chunk)["data"].get<std::string>());
  ASSERT_EQ(samples.size(), 180u);
  EXPECT_EQ(samples.front(), 32767);
  EXPECT_EQ(samples.back(), -32767);
}

}  // namespace
}  // namespace skivra::audio_capture
