/*
 * Tests that pin down how the sample store builds chunks and how the mixer paces them. Each table
 * row fills a fresh store, takes or ticks once, and checks the size and every sample. The backlog
 * cases pass explicit times to append and mix_tick, so a source is made live or idle without
 * sleeping.
 */
#include "mixer.hpp"

#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace skivra::audio_capture {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

using testing_support::ramp;

// Copies a chunk's span accessor into a vector so gmock matchers and equality compare element by
// element.
std::vector<float> as_vector(std::span<const float> part) { return {part.begin(), part.end()}; }

TEST(SampleStore, TakesByTheLongerQueueAndPadsTheShorter) {
  struct Case {
    std::size_t system;
    std::size_t microphone;
    TakeMode mode;
    std::optional<std::size_t> taken;
  };
  // A steady take needs a full 320 samples in the longer queue, so 319 in either yields nothing. A
  // flush take gets up to 320 of whatever is left: 100 system and 250 microphone samples give a
  // 250-sample chunk whose system part is zero from index 100.
  const Case cases[] = {
      {500, 0, TakeMode::steady, 320},          {319, 0, TakeMode::steady, std::nullopt},
      {0, 319, TakeMode::steady, std::nullopt}, {0, 320, TakeMode::steady, 320},
      {0, 0, TakeMode::flush, std::nullopt},    {180, 0, TakeMode::flush, 180},
      {100, 250, TakeMode::flush, 250},         {900, 10, TakeMode::flush, 320},
  };
  const MuteState mutes;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system << "+" << c.microphone);
    SampleStore store;
    store.append(SourceId::system, std::vector<float>(c.system, 0.25f));
    store.append(SourceId::microphone, std::vector<float>(c.microphone, 0.5f));
    const auto chunk = store.take(c.mode, mutes);
    ASSERT_EQ(chunk.has_value(), c.taken.has_value());
    if (!chunk) continue;
    ASSERT_EQ(chunk->size, *c.taken);
    for (std::size_t i = 0; i < chunk->size; ++i) {
      const float s = i < c.system ? 0.25f : 0.0f;
      const float m = i < c.microphone ? 0.5f : 0.0f;
      ASSERT_EQ(chunk->system[i], s);
      ASSERT_EQ(chunk->microphone[i], m);
      ASSERT_EQ(chunk->mixed[i], s + m);
    }
  }
}

TEST(SampleStore, KeepsOrderAndClampsTheSum) {
  SampleStore store;
  const auto system = ramp(320, -0.9f, 0.005f);
  std::vector<float> microphone(320, 0.8f);
  microphone[0] = -0.8f;
  store.append(SourceId::system, system);
  store.append(SourceId::microphone, microphone);
  const auto chunk = store.take(TakeMode::steady, MuteState{});
  ASSERT_TRUE(chunk);
  EXPECT_EQ(as_vector(chunk->system_part()), system);
  EXPECT_EQ(chunk->mixed[0], -1.0f);  // -0.9 - 0.8
  for (std::size_t i = 1; i < 320; ++i) {
    ASSERT_EQ(chunk->mixed[i], std::min(system[i] + 0.8f, 1.0f)) << i;
  }
  SampleStore loud;
  loud.append(SourceId::system, std::vector<float>(320, 0.8f));
  loud.append(SourceId::microphone, std::vector<float>(320, 0.8f));
  const auto both = loud.take(TakeMode::steady, MuteState{});
  // Two 0.8 sources sum to 1.6 at every position, which the store clamps to 1.0; the 16-bit
  // conversion of that full-scale value is expected at its maximum.
  EXPECT_THAT(as_vector(both->mixed_part()), Each(1.0f));
  EXPECT_EQ(to_pcm16(both->mixed[0]), 32767);
}

TEST(SampleStore, MutedSourceReadsSilenceButIsStillDrained) {
  for (const auto muted : {SourceId::system, SourceId::microphone}) {
    SCOPED_TRACE(index_of(muted));
    MuteState mutes;
    ASSERT_TRUE(mutes.set(muted == SourceId::system ? "system" : "microphone", true));
    SampleStore store;
    const auto system = ramp(400, 0.1f, 1e-4f);
    const auto microphone = ramp(400, -0.3f, 1e-4f);
    store.append(SourceId::system, system);
    store.append(SourceId::microphone, microphone);
    const auto chunk = store.take(TakeMode::steady, mutes);
    ASSERT_TRUE(chunk);
    const auto& audible = muted == SourceId::system ? microphone : system;
    const auto& silent_part =
        muted == SourceId::system ? chunk->system_part() : chunk->microphone_part();
    EXPECT_THAT(as_vector(silent_part), Each(0.0f));
    EXPECT_EQ(as_vector(chunk->mixed_part()),
              std::vector<float>(audible.begin(), audible.begin() + 320));
    // The muted source was still popped: both queues fell from 400 to 80 after the 320-sample
    // chunk.
    EXPECT_EQ(store.sizes(), (std::array<std::size_t, 2>{80, 80}));
  }
}

TEST(SampleStore, EachQueueKeepsTheNewestTwoSeconds) {
  SampleStore store;
  // 40000 samples are 125 blocks of 320, more than the 32000 each queue is expected to keep.
  // Flushing must then return exactly the last 32000, oldest first.
  const auto samples = ramp(40000, 0.0f, 1.0f / 65536);
  // In blocks, as the sources deliver, and in one go.
  for (std::size_t at = 0; at < samples.size(); at += 320) {
    store.append(SourceId::system, std::span(samples).subspan(at, 320));
  }
  store.append(SourceId::microphone, samples);
  EXPECT_EQ(store.sizes(), (std::array<std::size_t, 2>{32000, 32000}));

  std::vector<float> system;
  std::vector<float> microphone;
  while (auto chunk = store.take(TakeMode::flush, MuteState{})) {
    system.insert(system.end(), chunk->system.begin(), chunk->system.begin() + chunk->size);
    microphone.insert(microphone.end(), chunk->microphone.begin(),
                      chunk->microphone.begin() + chunk->size);
  }
  const std::vector<float> newest(samples.end() - 32000, samples.end());
  EXPECT_EQ(system, newest);
  EXPECT_EQ(microphone, newest);
}

TEST(Mixer, SteadyTickTakesOneChunkAndFlushTakesTheRest) {
  SampleStore store;
  store.append(SourceId::system, ramp(500));
  std::vector<std::size_t> sizes;
  const ChunkHandler record = [&](const MixedSamples& chunk) {
    sizes.push_back(chunk.size);
    EXPECT_THAT(as_vector(chunk.microphone_part()), Each(0.0f));
  };
  const MuteState mutes;
  // With 500 samples, the first tick takes 320 and the second finds only 180, below a full chunk,
  // so it takes nothing. Flush then takes the 180, and a second flush finds both queues empty.
  EXPECT_EQ(mix_tick(store, mutes, record), 1u);
  EXPECT_EQ(mix_tick(store, mutes, record), 0u);
  EXPECT_EQ(mix_flush(store, mutes, record), 1u);
  EXPECT_EQ(mix_flush(store, mutes, record), 0u);
  EXPECT_THAT(sizes, ElementsAre(320, 180));
}

TEST(Mixer, TickCatchesUpOnABacklogWithoutPaddingALiveSource) {
  enum Microphone { idle, live };
  struct Case {
    std::size_t system;
    std::size_t microphone;
    Microphone state;  // live: delivered just now; idle: last delivered a second ago
    std::size_t chunks;
  };
  // With the microphone idle, ticking goes on while the system queue holds at least 640, so 2000
  // gives 5 chunks and 32000 gives 99, stopping with 320 left. A live microphone under 640 stops
  // the catch-up, even when empty: 960+700 live gives 1 chunk, idle gives 2.
  const Case cases[] = {
      {0, 0, idle, 0},      {500, 0, idle, 1},   {639, 0, idle, 1},
      {960, 0, idle, 2},    {2000, 0, idle, 5},  // 1680, 1360, 1040, 720 behind; 400 not
      {32000, 0, idle, 99}, {960, 960, live, 2}, {960, 700, live, 1},  // 380 left: wait
      {960, 100, live, 1},  // empty after the first chunk, but its next block is due
      {960, 100, idle, 2},  {960, 700, idle, 2},
  };
  const auto now = SampleStore::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.system << "+" << c.microphone << " state " << c.state);
    SampleStore store;
    store.append(SourceId::system, ramp(c.system), now);
    store.append(SourceId::microphone, ramp(c.microphone), c.state == live ? now : now - 1s);
    std::vector<float> system;
    const auto count = mix_tick(
        store, MuteState{},
        [&](const MixedSamples& chunk) {
          system.insert(system.end(), chunk.system.begin(), chunk.system.begin() + chunk.size);
        },
        now);
    EXPECT_EQ(count, c.chunks);
    EXPECT_EQ(system, ramp(std::min(c.system, c.chunks * 320)));
  }
}

TEST(Mixer, ASourceCountsAsIdleOnlyAfterAPause) {
  const auto now = SampleStore::Clock::now();
  // System 960 and microphone 320: after the first chunk the microphone is empty. A second chunk
  // follows only when the microphone's last append is at least kIdleAfter old, so 99 ms gives 1
  // chunk and exactly 100 ms gives 2.
  for (const auto& [since, chunks] : {std::pair{0ms, 1u}, {99ms, 1u}, {100ms, 2u}, {5s, 2u}}) {
    SampleStore store;
    store.append(SourceId::system, ramp(960), now);
    store.append(SourceId::microphone, ramp(320), now - since);
    EXPECT_EQ(mix_tick(
                  store, MuteState{}, [](const MixedSamples&) {}, now),
              chunks)
        << since.count();
  }
}

}  // namespace
}  // namespace skivra::audio_capture
