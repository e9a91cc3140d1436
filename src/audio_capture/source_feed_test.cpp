/*
 * Exercises the feed against a real store, using byte buffers from the fake encoder. Covers format
 * conversion, block-only delivery, what close keeps, and how failures and warnings reach a
 * capturing logger.
 */
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source.hpp"
#include "sources/fake/fake_sources.hpp"
#include "test_support.hpp"

namespace skivra::audio_capture {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

using Lines = testing_support::LogLines;

std::vector<float> drain(SampleStore& store, SourceId id) {
  std::vector<float> out;
  // Flushes the store chunk by chunk and collects one source's part; with only that source fed,
  // its samples come back in order.
  while (auto chunk = store.take(TakeMode::flush, MuteState{})) {
    const auto part = id == SourceId::system ? chunk->system_part() : chunk->microphone_part();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(SourceFeed, ConvertsAnyFormatAndMovesWholeBlocksOnly) {
  struct Case {
    const char* name;
    StreamFormat format;
    std::size_t frames_per_buffer;
    std::size_t buffers;
    std::size_t stored;  // samples in whole 320-sample blocks
  };
  // Stored counts are frames × buffers × 16000 / rate, rounded down to whole blocks. At 44.1 kHz,
  // 441 × 3 = 1323 frames become 480 samples, of which one 320 block reaches the store and 160
  // stay pending.
  const Case cases[] = {
      {"44.1 kHz stereo s16", {44100, 2, SampleKind::s16}, 441, 3, 320},    // 480 converted
      {"48 kHz 6 channels f32", {48000, 6, SampleKind::f32}, 480, 5, 640},  // 800 converted
      {"16 kHz mono u16", {16000, 1, SampleKind::u16}, 100, 7, 640},        // 700 converted
      {"8 kHz mono s16", {8000, 1, SampleKind::s16}, 160, 1, 320},          // 320 converted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleStore store;
    Lines log;
    SourceFeed feed(SourceId::microphone, store, log.logger());
    for (std::size_t i = 0; i < c.buffers; ++i) {
      feed.push(c.format,
                fake::constant(c.format.kind, c.format.channels, c.frames_per_buffer, 0.5f));
    }
    EXPECT_EQ(store.sizes(), (std::array<std::size_t, 2>{0, c.stored}));
    EXPECT_THAT(drain(store, SourceId::microphone), Each(0.5f));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(SourceFeed, SilenceIsZeroInEveryKind) {
  for (const auto kind : {SampleKind::s16, SampleKind::u16, SampleKind::f32}) {
    SampleStore store;
    Lines log;
    SourceFeed feed(SourceId::system, store, log.logger());
    // 960 frames at 48 kHz resample to 320 samples, exactly one block, every one zero.
    feed.push_silence({48000, 2, kind}, 960);
    EXPECT_THAT(drain(store, SourceId::system),
                ::testing::AllOf(::testing::SizeIs(320), Each(0.0f)));
  }
}

TEST(SourceFeed, ClosingKeepsTheSystemRemainderAndDropsTheMicrophones) {
  SampleStore store;
  Lines log;
  SourceFeed system(SourceId::system, store, log.logger());
  SourceFeed microphone(SourceId::microphone, store, log.logger());
  const StreamFormat format{16000, 1, SampleKind::f32};
  system.push(format, fake::constant(SampleKind::f32, 1, 500, 0.25f));
  microphone.push(format, fake::constant(SampleKind::f32, 1, 500, 0.5f));
  system.close();
  microphone.close();
  // Each feed pushed 500 samples, and 320 reached the store on push. Close adds the system's
  // remaining 180 but drops the microphone's, giving 500 and 320.
  EXPECT_EQ(store.sizes(), (std::array<std::size_t, 2>{500, 320}));
}

TEST(SourceFeed, LogsTheFinalErrorOnceAndEveryWarning) {
  SampleStore store;
  Lines log;
  SourceFeed system(SourceId::system, store, log.logger());
  SourceFeed microphone(SourceId::microphone, store, log.logger());
  system.fail("Connection refused");
  // Ignored, since the first fail already set the flag.
  system.fail("second failure is not news");
  microphone.warn("overrun");
  // A warning does not set failed_, so this later fail is still logged.
  microphone.fail("No microphone found");
  EXPECT_TRUE(system.failed());
  EXPECT_THAT(log.lines(), ElementsAre("[AudioCapture] 系统音频捕获错误: Connection refused",
                                       "[AudioCapture] 麦克风错误: overrun",
                                       "[AudioCapture] 麦克风捕获错误: No microphone found"));
}

}  // namespace
}  // namespace skivra::audio_capture
