/*
 * Checks chunk_payload and pcm16_base64 through their outputs: the encodings of known samples,
 * member order and nesting, and the number text in the dumped JSON. decode_pcm16 reverses the
 * little-endian encoding so that sample values can be compared. mixed_of fills every buffer of a
 * MixedSamples block with one value, while size marks how many samples count.
 */
#include "lib/bridge/chunk_payload.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.hpp"

namespace skivra::bridge {
namespace {

using audio_capture::chunk_of;
using audio_capture::MixedSamples;
using shell::Json;

MixedSamples mixed_of(std::size_t size, float system, float microphone, float mixed) {
  MixedSamples block;
  block.size = size;
  block.system.fill(system);
  block.microphone.fill(microphone);
  block.mixed.fill(mixed);
  return block;
}

std::vector<std::int16_t> decode_pcm16(const Json& data) {
  const auto raw = base::decode_base64(data.get<std::string>());
  // A failed decode yields no samples, so the later size and value checks fail instead of
  // crashing.
  if (!raw) return {};
  // Integer division drops an odd trailing byte.
  std::vector<std::int16_t> samples(raw->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>((*raw)[2 * i]);
    const auto high = static_cast<unsigned char>((*raw)[2 * i + 1]);
    // Low byte first, then the high byte shifted up. The cast to int16 restores the sign of
    // negative samples.
    samples[i] = static_cast<std::int16_t>(low | (high << 8));
  }
  return samples;
}

TEST(Pcm16Base64, EncodesLittleEndianPcmWithPadding) {
  // Three samples make 6 bytes, exactly two Base64 groups, so there is no padding. One sample
  // makes 2 bytes and pads with one '='. 320 samples make 640 bytes, which need 214 groups of four
  // characters, 856 in all.
  EXPECT_EQ(pcm16_base64(std::vector<float>{1.0f, -1.0f, 0.5f}), "/38BgP8/");
  EXPECT_EQ(pcm16_base64(std::vector<float>{1.0f}), "/38=");
  EXPECT_EQ(pcm16_base64({}), "");
  EXPECT_EQ(pcm16_base64(std::vector<float>(320, 0.3f)).size(), 856u);
}

TEST(ChunkPayload, HasTheMembersInOrderWithTheChunksFigures) {
  const MixedSamples mixed = mixed_of(320, 0.02f, 0.04f, 0.06f);
  const Json payload = chunk_payload(chunk_of(mixed));

  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  // Alphabetical order would put "channels" first, so this checks that members keep the order in
  // which chunk_payload inserts them.
  EXPECT_THAT(keys, ::testing::ElementsAre("data", "sample_rate", "channels", "source", "volume",
                                           "source_volumes"));
  std::vector<std::string> volume_keys;
  for (const auto& item : payload["source_volumes"].items()) volume_keys.push_back(item.key());
  EXPECT_THAT(volume_keys, ::testing::ElementsAre("system", "microphone"));

  EXPECT_EQ(payload["sample_rate"], 16000);
  EXPECT_EQ(payload["channels"], 1);
  EXPECT_EQ(payload["source"], "mixed");
  EXPECT_EQ(payload["data"].get<std::string>().size(), 856u);
  EXPECT_THAT(decode_pcm16(payload["data"]), ::testing::Each(1966));
  // The figures are 32-bit floats, written as the shortest text that reads
  // back as the same float (0.299999982118607 would be the double's digits).
  const std::string text = payload.dump();
  EXPECT_NE(text.find(R"("volume":0.29999998,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("source_volumes":{"system":0.099999994,"microphone":0.19999999})"),
            std::string::npos)
      << text;
}

TEST(ChunkPayload, ShortChunkEncodesOnlyItsSamples) {
  MixedSamples mixed = mixed_of(180, 0.0f, 0.0f, 0.0f);
  mixed.mixed[0] = 1.0f;
  mixed.mixed[179] = -1.0f;
  mixed.mixed[180] = 0.5f;  // beyond size: must not appear
  const auto samples = decode_pcm16(chunk_payload(chunk_of(mixed))["data"]);
  // Only the first size samples are encoded, so 180 come back, and the end values 1.0 and -1.0
  // read as 32767 and -32767.
  ASSERT_EQ(samples.size(), 180u);
  EXPECT_EQ(samples.front(), 32767);
  EXPECT_EQ(samples.back(), -32767);
}

}  // namespace
}  // namespace skivra::bridge
