/*
 * Exercises CaptureService against fake sources whose scripts each test sets, and records what
 * reaches the sink through the Chunks helper below. A script is a list of steps (buffers,
 * warnings, failures, holds); a source whose script reaches a hold step plays no further until
 * release(), which lets a test mute or retry start() before audio flows. Waits use condition
 * variables with kPatience as a deadline rather than sleeps. Tests end by stopping and then
 * destroying the service, which joins every session thread, so the recorded chunks and log lines
 * are complete when checked. Tests that need a fresh engine per case build a local service with
 * its own fake and recorder.
 */
#include "capture_service.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chunk.hpp"
#include "sources/fake/fake_sources.hpp"
#include "test_support.hpp"

namespace skivra::audio_capture {
namespace {

using namespace std::chrono_literals;
using fake::Script;
using fake::Step;
using ::testing::Each;
using ::testing::ElementsAre;
using testing_support::ChunkCopy;

constexpr auto kPatience = 10s;  // only ever reached when something is broken
// Already at the output rate and mono, so these blocks pass through downmix and resampling
// unchanged and 320 samples make exactly one chunk.
constexpr StreamFormat kMono16k{16000, 1, SampleKind::f32};

// `count` blocks of 320 samples at one level.
Script blocks(std::size_t count, float level) {
  Script script;
  for (std::size_t i = 0; i < count; ++i) {
    // Each step carries 320 samples, exactly kChunkSamples, so count blocks from one source become
    // count chunks of that level.
    script.push_back(Step::buffer(kMono16k, fake::constant(SampleKind::f32, 1, 320, level)));
  }
  return script;
}

// Takes the first script by value and returns it extended, so callers can prefix a hold or append
// a failure without touching their own copies.
Script then(Script first, const Script& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Records what the sink receives. The service calls the sink on its mixer thread while the test
// thread reads and waits, so all state sits behind one mutex and a condition variable wakes
// waiters after each recorded chunk.
class Chunks {
 public:
  ChunkSink sink() {
    return [this](const Chunk& chunk) -> Status {
      // The hook is copied out under the lock and called outside it, so a hook that blocks, as the
      // stall test's does, never holds mutex_ and the test thread can still read or wait.
      std::function<Status(const Chunk&)> hook;
      {
        std::lock_guard guard(mutex_);
        hook = hook_;
      }
      if (hook) {
        // A failing hook's status goes back to the service as the sink's verdict, and that chunk
        // is not recorded.
        if (auto verdict = hook(chunk); !verdict) return verdict;
      }
      {
        std::lock_guard guard(mutex_);
        // Stored as a ChunkCopy rather than a Chunk, whose samples span is valid only during this
        // call.
        received_.emplace_back(chunk);
      }
      // Notified after the lock is released, so a woken waiter can take the mutex at once.
      changed_.notify_all();
      return {};
    };
  }
  // Runs before each chunk is recorded; an error rejects the chunk.
  void set_hook(std::function<Status(const Chunk&)> hook) {
    std::lock_guard guard(mutex_);
    hook_ = std::move(hook);
  }
  // True once the total reaches count, not count more; totals accumulate across sessions, so the
  // mute test waits for 10 and then 20. False after kPatience.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return received_.size() >= count; });
  }
  std::vector<ChunkCopy> received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }
  // Concatenates every recorded chunk's 16-bit samples in arrival order.
  std::vector<std::int16_t> samples() const {
    std::vector<std::int16_t> all;
    for (const auto& chunk : received()) {
      const auto part = chunk.pcm16();
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  std::vector<std::size_t> sizes() const {
    std::vector<std::size_t> out;
    for (const auto& chunk : received()) {
      out.push_back(chunk.pcm16().size());
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ChunkCopy> received_;
  std::function<Status(const Chunk&)> hook_;
};

// The service owns the fake sources; fake_ is a raw pointer kept to steer them, and it is valid
// only while service_ lives, so no test uses it after service_.reset().
class CaptureServiceTest : public ::testing::Test {
 protected:
  CaptureServiceTest() {
    auto sources = std::make_unique<fake::FakeSources>();
    fake_ = sources.get();
    service_ = std::make_unique<CaptureService>(std::move(sources), chunks_.sink(), log_.logger());
  }

  // Lets the first session's scripts play out, stops, and waits until it has
  // drained its last chunk.
  void play_and_finish() {
    fake_->release();
    ASSERT_TRUE(fake_->wait_played(1, kPatience));
    service_->stop();
    // stop() alone does not join the session threads; destroying the service does, so every
    // drained chunk has been recorded when this returns.
    service_.reset();
  }

  testing_support::LogLines log_;
  Chunks chunks_;
  fake::FakeSources* fake_ = nullptr;
  std::unique_ptr<CaptureService> service_;  // last: its threads use the members above
};

TEST_F(CaptureServiceTest, StartStopAndStatusFollowTheSessionSlot) {
  EXPECT_FALSE(service_->running());
  service_->stop();  // nothing running: still fine
  EXPECT_FALSE(service_->running());

  // The system script holds before its three blocks, so the second start() is tried while the
  // first session is surely running and before any audio.
  fake_->set_scripts(then({Step::hold()}, blocks(3, 0.1f)), {});
  ASSERT_TRUE(service_->start());
  EXPECT_TRUE(service_->running());
  const auto again = service_->start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Audio capture already running");
  EXPECT_TRUE(service_->running());

  // The refused start left the first session alone: its audio still comes.
  fake_->release();
  ASSERT_TRUE(chunks_.wait_for(3));
  // Only one start on the fake: the refused start opened no sources.
  EXPECT_EQ(fake_->starts(), 1u);

  service_->stop();
  EXPECT_FALSE(service_->running());
  // A second stop with nothing running changes nothing.
  service_->stop();
  EXPECT_FALSE(service_->running());
  ASSERT_TRUE(service_->start());
  EXPECT_TRUE(service_->running());
}

// Levels 0.02 and 0.04 give loudness 0.1 and 0.2 (RMS times five); their sum 0.06 gives 0.3 and
// the sample trunc(0.06 * 32767) = 1966.
TEST_F(CaptureServiceTest, MixesBothSourcesIntoFullChunksWithTheirLoudness) {
  fake_->set_scripts(blocks(10, 0.02f), blocks(10, 0.04f));
  ASSERT_TRUE(service_->start());
  play_and_finish();

  const auto received = chunks_.received();
  ASSERT_EQ(received.size(), 10u);
  for (const auto& chunk : received) {
    EXPECT_NEAR(chunk.volume, 0.3, 1e-6);
    EXPECT_NEAR(chunk.system_volume, 0.1, 1e-6);
    EXPECT_NEAR(chunk.microphone_volume, 0.2, 1e-6);
  }
  EXPECT_THAT(chunks_.sizes(), Each(320u));
  EXPECT_THAT(chunks_.samples(), Each(to_pcm16(0.06f)));
}

TEST_F(CaptureServiceTest, MutingSilencesExactlyThatSourceAndStillDrainsIt) {
  struct Case {
    const char* muted;
    std::int16_t sample;
    double system_volume;
    double microphone_volume;
  };
  const Case cases[] = {
      {"system", to_pcm16(0.04f), 0.0, 0.2},
      {"microphone", to_pcm16(0.02f), 0.1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.muted);
    Chunks chunks;
    auto sources = std::make_unique<fake::FakeSources>();
    auto& fake = *sources;
    CaptureService service(std::move(sources), chunks.sink(), log_.logger());
    // Both sources hold, so the mute is set before any audio is captured and all ten chunks of the
    // first session are muted.
    fake.set_scripts(then({Step::hold()}, blocks(10, 0.02f)),
                     then({Step::hold()}, blocks(10, 0.04f)));
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.set_source_muted(c.muted, true));
    fake.release();
    ASSERT_TRUE(fake.wait_played(1, kPatience));
    // All 20 blocks leave as 10 chunks: the muted queue drained alongside.
    ASSERT_TRUE(chunks.wait_for(10));
    service.stop();
    // start() resets the mute flags, so the second session's ten chunks carry both sources again.
    ASSERT_TRUE(service.start());  // the next session starts unmuted
    ASSERT_TRUE(fake.wait_played(2, kPatience));
    ASSERT_TRUE(chunks.wait_for(20));
    service.stop();

    const auto received = chunks.received();
    ASSERT_EQ(received.size(), 20u);
    const auto samples = chunks.samples();
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_NEAR(received[i].system_volume, c.system_volume, 1e-6);
      EXPECT_NEAR(received[i].microphone_volume, c.microphone_volume, 1e-6);
    }
    // The first 3200 samples are the ten muted chunks: the muted source adds zero, so its loudness
    // is 0.0 and the mix equals the other source's level.
    EXPECT_THAT(std::vector(samples.begin(), samples.begin() + 3200), Each(c.sample));
    EXPECT_THAT(std::vector(samples.begin() + 3200, samples.end()), Each(to_pcm16(0.06f)));
  }
}

TEST_F(CaptureServiceTest, MuteCommandRejectsUnknownSourcesRunningOrNot) {
  // Source names match case-sensitively: "Microphone" is refused while "microphone" is accepted,
  // and neither check needs a running session.
  const auto idle = service_->set_source_muted("Microphone", true);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), "Unsupported audio capture source: Microphone");
  EXPECT_TRUE(service_->set_source_muted("microphone", true));  // works with nothing running

  ASSERT_TRUE(service_->start());
  const auto running = service_->set_source_muted("speakers", false);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "Unsupported audio capture source: speakers");
}

TEST_F(CaptureServiceTest, AFailedSourceIsLoggedAndTheOtherCarriesOn) {
  // Either source may fail at start or after some audio; the other goes on.
  struct Case {
    const char* name;
    Script system;
    Script microphone;
    std::vector<std::string> log;
    std::size_t chunks;
    std::int16_t sample;  // of the chunks after the failure
  };
  // Case one: the microphone warns, then fails at start, giving one stream-error and one
  // capture-error line, while the system's five held blocks still make five chunks. Case two: each
  // source plays two blocks (two mixed chunks), then the system fails and the microphone's five
  // remaining blocks come alone, seven chunks in all.
  const Case cases[] = {
      {"microphone at start",
       then({Step::hold()}, blocks(5, 0.02f)),
       {Step::warn("buffer overrun"), Step::fail("No microphone found")},
       {"[AudioCapture] 麦克风错误: buffer overrun",
        "[AudioCapture] 麦克风捕获错误: No microphone found"},
       5,
       to_pcm16(0.02f)},
      {"system mid-capture",
       then(blocks(2, 0.02f), {Step::fail("Entity killed")}),
       then(blocks(2, 0.04f), then({Step::hold()}, blocks(5, 0.04f))),
       {"[AudioCapture] 系统音频捕获错误: Entity killed"},
       7,
       to_pcm16(0.04f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogLines log;
    Chunks chunks;
    auto sources = std::make_unique<fake::FakeSources>();
    auto& fake = *sources;
    CaptureService service(std::move(sources), chunks.sink(), log.logger());
    fake.set_scripts(c.system, c.microphone);
    ASSERT_TRUE(service.start());
    // c.chunks - 5 is the audio before the hold: zero chunks for case one, two for case two.
    ASSERT_TRUE(chunks.wait_for(c.chunks - 5));  // the audio before the failure
    fake.release();
    ASSERT_TRUE(fake.wait_played(1, kPatience));
    ASSERT_TRUE(chunks.wait_for(c.chunks));
    // A failed source does not end the session.
    EXPECT_TRUE(service.running());
    service.stop();
    ASSERT_TRUE(chunks.wait_for(c.chunks));

    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(chunks.received().size(), c.chunks);
    const auto samples = chunks.samples();
    // Only the last five chunks are checked: after the failure they carry the surviving source's
    // level alone.
    EXPECT_THAT(std::vector(samples.end() - 5 * 320, samples.end()), Each(c.sample));
  }
}

TEST_F(CaptureServiceTest, BothSourcesFailingStillCountsAsRunningUntilStopped) {
  fake_->set_scripts({Step::fail("Connection refused")}, {Step::fail("Connection refused")});
  ASSERT_TRUE(service_->start());
  ASSERT_TRUE(fake_->wait_played(1, kPatience));
  // running() follows the session slot, not source health: with both sources failed it stays true
  // until stop().
  EXPECT_TRUE(service_->running());
  service_->stop();
  EXPECT_FALSE(service_->running());
  // Destroying the service joins both source threads, so both failure lines exist before checking;
  // the two threads may log in either order, hence UnorderedElementsAre.
  service_.reset();
  EXPECT_THAT(log_.lines(),
              ::testing::UnorderedElementsAre("[AudioCapture] 系统音频捕获错误: Connection refused",
                                              "[AudioCapture] 麦克风捕获错误: Connection refused"));
  EXPECT_TRUE(chunks_.received().empty());
}

TEST_F(CaptureServiceTest, AChunkThatCannotBeSentIsLoggedAndDropped) {
  std::atomic<int> calls{0};
  chunks_.set_hook([&](const Chunk&) -> Status {
    // Rejects only the second chunk, since calls is 1 on the second call. The sink is still called
    // for all four chunks, three are recorded, and the rejection is logged once.
    if (calls++ == 1) return std::unexpected(std::string("no listener"));
    return {};
  });
  fake_->set_scripts(blocks(4, 0.02f), {});
  ASSERT_TRUE(service_->start());
  play_and_finish();
  EXPECT_EQ(calls.load(), 4);
  EXPECT_EQ(chunks_.received().size(), 3u);
  EXPECT_THAT(log_.lines(), ElementsAre("[AudioCapture] 发送音频事件失败: no listener"));
}

TEST_F(CaptureServiceTest, StopDrainsTheQueuesWithTheSystemRemainderLast) {
  // 500 system samples: one block queued, 180 pending in the source until it
  // closes. The microphone's 100 pending samples are dropped.
  fake_->set_scripts({Step::buffer(kMono16k, fake::constant(SampleKind::f32, 1, 500, 0.02f))},
                     {Step::buffer(kMono16k, fake::constant(SampleKind::f32, 1, 100, 0.04f))});
  ASSERT_TRUE(service_->start());
  play_and_finish();
  // The 180 samples still pending at stop leave as a short final chunk after the full one; with
  // the microphone's samples dropped, every sample is the system level alone.
  EXPECT_THAT(chunks_.sizes(), ElementsAre(320u, 180u));
  EXPECT_THAT(chunks_.samples(), Each(to_pcm16(0.02f)));
}

TEST_F(CaptureServiceTest, AStalledMixerKeepsOnlyTheNewestTwoSeconds) {
  // 3 s of a ramp in 16-bit while the first chunk cannot be delivered.
  const auto ramp = testing_support::ramp(48000, -24000.0f / 32768, 1.0f / 32768);
  Script system;
  // 480 samples per buffer, 30 ms at 16 kHz, encoded as s16 so the division by 32768 in downmix
  // gives back the ramp values exactly.
  for (std::size_t at = 0; at < ramp.size(); at += 480) {
    system.push_back(Step::buffer({16000, 1, SampleKind::s16},
                                  fake::encode(SampleKind::s16, std::span(ramp).subspan(at, 480))));
  }
  std::promise<void> unstall;
  auto unstalled = unstall.get_future().share();
  // Every sink call blocks until unstall is set, so the mixer stalls on its first chunk while the
  // source keeps queueing past the two-second cap.
  chunks_.set_hook([unstalled](const Chunk&) -> Status {
    unstalled.wait();
    return {};
  });
  fake_->set_scripts(system, {});
  ASSERT_TRUE(service_->start());
  const bool played = fake_->wait_played(1, kPatience);
  // Fulfilled before the assertion, so even a failed wait frees the mixer and the service can
  // still be destroyed.
  unstall.set_value();
  ASSERT_TRUE(played);
  service_->stop();
  service_.reset();

  const auto samples = chunks_.samples();
  // Whatever the first tick took, the newest 32000 samples follow it whole.
  ASSERT_TRUE(samples.size() == 32000 || samples.size() == 32320) << samples.size();
  std::vector<std::int16_t> newest;
  // Indexes 16000 to 47999 are the last two seconds of the 48000-sample ramp.
  for (std::size_t i = 16000; i < 48000; ++i) newest.push_back(to_pcm16(ramp[i]));
  EXPECT_EQ(std::vector(samples.end() - 32000, samples.end()), newest);
}

TEST_F(CaptureServiceTest, StopThenStartAtOnceKeepsTheSessionsApart) {
  fake_->set_scripts(blocks(20, 0.02f), {});
  ASSERT_TRUE(service_->start());
  ASSERT_TRUE(fake_->wait_played(1, kPatience));
  // New scripts are set while the first session plays, so the second start() plays the 0.04 level;
  // stop() and start() back to back must not let the second session's audio share a chunk with the
  // first.
  fake_->set_scripts(blocks(20, 0.04f), {});
  service_->stop();
  ASSERT_TRUE(service_->start());
  EXPECT_TRUE(service_->running());
  ASSERT_TRUE(fake_->wait_played(2, kPatience));
  service_->stop();
  service_.reset();

  // Every chunk belongs to one session: no chunk mixes the two levels.
  const auto samples = chunks_.samples();
  ASSERT_EQ(samples.size(), 40u * 320);
  std::size_t first = 0;
  std::size_t second = 0;
  for (const auto& chunk : chunks_.received()) {
    const auto part = chunk.pcm16();
    ASSERT_EQ(part.size(), 320u);
    // A chunk's first sample tells which session it came from; Each then checks that no sample of
    // the other level slipped in.
    const bool is_first = part.front() == to_pcm16(0.02f);
    EXPECT_THAT(part, Each(is_first ? to_pcm16(0.02f) : to_pcm16(0.04f)));
    ++(is_first ? first : second);
  }
  EXPECT_EQ(first, 20u);
  EXPECT_EQ(second, 20u);
}

TEST_F(CaptureServiceTest, CommandsFromSeveralThreadsLeaveAConsistentState) {
  fake_->set_scripts(blocks(2, 0.02f), blocks(2, 0.04f));
  // Two threads cycle through the four commands, offset by one so they mostly issue different
  // commands at the same moment; results are ignored because either thread may win a race.
  auto hammer = [&](int seed) {
    for (int i = 0; i < 200; ++i) {
      switch ((i + seed) % 4) {
        case 0:
          (void)service_->start();
          break;
        case 1:
          service_->stop();
          break;
        case 2:
          (void)service_->running();
          break;
        case 3:
          (void)service_->set_source_muted(i % 2 ? "system" : "microphone", i % 3 == 0);
          break;
      }
    }
  };
  std::thread a(hammer, 0);
  std::thread b(hammer, 1);
  a.join();
  b.join();
  // After the storm the state must still be consistent: stop leaves the service idle, one start
  // runs, and a second start is refused.
  service_->stop();
  EXPECT_FALSE(service_->running());
  ASSERT_TRUE(service_->start());
  EXPECT_TRUE(service_->running());
  const auto started = fake_->starts();
  EXPECT_FALSE(service_->start());
  service_.reset();  // joins every session, old ones included
  EXPECT_GE(started, 1u);
}

}  // namespace
}  // namespace skivra::audio_capture
