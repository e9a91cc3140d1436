// The engine against a real PulseAudio daemon, started by run-with-pulse.sh:
// 440 Hz plays into the default output, 1 kHz into the default microphone.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture_service.hpp"
#include "sources/pulse/pulse_sources.hpp"
#include "test_support.hpp"

namespace skivra::audio_capture {
namespace {

using namespace std::chrono_literals;
using testing_support::ChunkCopy;
using testing_support::LogLines;

constexpr auto kPatience = 10s;
constexpr double kSystemTone = 440.0;
constexpr double kMicrophoneTone = 1000.0;

// Power of one frequency in a block (Goertzel).
double tone_power(std::span<const float> block, double frequency) {
  // Goertzel recurrence: `coefficient` is 2·cos(2πf/rate). Each sample updates the last two filter
  // states, and the closing expression turns those two states into the power at `frequency`.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / kOutputRate);
  double previous = 0.0;
  double before = 0.0;
  for (const float sample : block) {
    const double current = sample + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  return previous * previous + before * before - coefficient * previous * before;
}

enum class Heard { system_tone, microphone_tone, both, neither };

// Which of the two tones a 20 ms block carries; a tone counts when its power is
// ten times that of the other one, or (for "both") of an unrelated frequency.
Heard classify(std::span<const float> block) {
  const double system = tone_power(block, kSystemTone);
  const double microphone = tone_power(block, kMicrophoneTone);
  const double unrelated = tone_power(block, 700.0);
  // The floor grows with block length because tone power grows with it, so silence or faint noise
  // classifies as neither.
  const double floor = 1e-3 * static_cast<double>(block.size());
  // Checks run in order: a dominant system tone wins, then a dominant microphone tone, and only
  // then "both" against the 700 Hz reference. For example, system 50 and microphone 2 gives
  // system_tone, since 50 > 20, provided 50 is above the floor.
  if (system > 10 * microphone && system > floor) return Heard::system_tone;
  if (microphone > 10 * system && microphone > floor) return Heard::microphone_tone;
  if (system > 10 * unrelated && microphone > 10 * unrelated && system > floor) return Heard::both;
  return Heard::neither;
}

std::vector<float> to_floats(const std::vector<std::int16_t>& samples) {
  std::vector<float> out(samples.size());
  // Divides by 32767, so the full positive range maps to 1.0 and -32768 lands just below -1.0.
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] / 32767.0f;
  return out;
}

// Runs a shell command and returns its output with stderr merged in and trailing newlines and
// spaces removed. The tests treat empty output as success, and `pactl load-module` prints the text
// later handed to unload-module.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Puts the daemon's default devices back however a test ends.
class DefaultDevicesGuard {
 public:
  ~DefaultDevicesGuard() {
    // Restores the daemon's usual device names even when an ASSERT ends the test early.
    run("pactl set-default-sink test_sink");
    run("pactl set-default-source test_mic");
  }
};

struct Received {
  ChunkCopy chunk;
  std::chrono::steady_clock::time_point at;
};

class Chunks {
 public:
  ChunkSink sink() {
    // Stores a copy of each chunk with its arrival time, then notifies after releasing the lock,
    // so a waiting test wakes without contending for it.
    return [this](const Chunk& chunk) -> Status {
      {
        std::lock_guard guard(mutex_);
        received_.push_back({ChunkCopy(chunk), std::chrono::steady_clock::now()});
      }
      changed_.notify_all();
      return {};
    };
  }
  // Waits for `count` chunks after the first `after`; returns them.
  std::vector<Received> wait_for(std::size_t count, std::size_t after = 0) {
    std::unique_lock lock(mutex_);
    // On timeout the wait simply ends, so callers get fewer than `count` chunks and check the
    // size. wait_for(0) returns everything received so far without waiting.
    changed_.wait_for(lock, kPatience, [&] { return received_.size() >= after + count; });
    if (received_.size() < after) return {};
    const auto end = std::min(received_.size(), after + count);
    return {received_.begin() + static_cast<std::ptrdiff_t>(after),
            received_.begin() + static_cast<std::ptrdiff_t>(end)};
  }
  std::size_t size() const {
    std::lock_guard guard(mutex_);
    return received_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

struct Tally {
  // The trace is only streamed into failure messages, to show where in the run the classification
  // went wrong.
  std::string trace;  // one letter per chunk: s, m, b(oth), - (neither)
  std::size_t system_tone = 0;
  std::size_t microphone_tone = 0;
  std::size_t both = 0;
  std::size_t neither = 0;
  std::size_t total() const { return system_tone + microphone_tone + both + neither; }
};

Tally tally(const std::vector<Received>& chunks) {
  Tally out;
  for (const auto& chunk : chunks) {
    const auto samples = to_floats(chunk.chunk.pcm16());
    switch (classify(samples)) {
      case Heard::system_tone:
        ++out.system_tone;
        out.trace += 's';
        break;
      case Heard::microphone_tone:
        ++out.microphone_tone;
        out.trace += 'm';
        break;
      case Heard::both:
        ++out.both;
        out.trace += 'b';
        break;
      case Heard::neither:
        ++out.neither;
        out.trace += '-';
        break;
    }
  }
  return out;
}

// Polls every 10 ms until kPatience runs out, since LogLines offers no way to wait for a line.
bool wait_for_line(const LogLines& log, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : log.lines()) {
      if (line.starts_with(prefix)) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Allows for start-up and switch-over edges and for a source that, on a busy
// machine, delivers a block late (the mixer then pads it with silence).
constexpr double kMostly = 0.8;

// Drives the Pulse sources directly, without CaptureService, and checks each feed in the store
// separately.
TEST(PulseSources, EachSourceCarriesItsOwnSignal) {
  SampleStore store;
  LogLines log;
  SourceFeed system(SourceId::system, store, log.logger());
  SourceFeed microphone(SourceId::microphone, store, log.logger());
  const auto started = std::chrono::steady_clock::now();
  auto running = make_pulse_sources()->start(system, microphone);
  // Collect one second of both after the first 200 ms.
  const auto deadline = started + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto sizes = store.sizes();
    // Per the comment above, 19200 samples per source covers the skipped start plus one second;
    // each pass polls the store every 20 ms.
    if (sizes[0] >= 19200 && sizes[1] >= 19200) break;
    std::this_thread::sleep_for(20ms);
  }
  // Dropping the handle stops both sources before the store is drained.
  running.reset();
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  // gtest streams the message only on failure, when the log is non-empty, so front() is then
  // valid.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();

  std::vector<float> system_samples;
  std::vector<float> microphone_samples;
  // Drains every chunk the store can give in steady mode with nothing muted.
  while (auto chunk = store.take(TakeMode::steady, MuteState{})) {
    system_samples.insert(system_samples.end(), chunk->system.begin(), chunk->system.end());
    microphone_samples.insert(microphone_samples.end(), chunk->microphone.begin(),
                              chunk->microphone.end());
  }
  ASSERT_GE(system_samples.size(), 19200u);
  // Nothing is lost or invented: what arrived fits the time it took.
  EXPECT_LE(static_cast<double>(system_samples.size()), (elapsed.count() + 0.1) * kOutputRate);

  std::size_t system_right = 0;
  std::size_t microphone_right = 0;
  std::size_t blocks = 0;
  // Starts past the first 3200 samples to skip the start-up edge and steps whole chunks; a partial
  // tail is left out.
  for (std::size_t at = 3200; at + kChunkSamples <= system_samples.size(); at += kChunkSamples) {
    ++blocks;
    system_right +=
        classify(std::span(system_samples).subspan(at, kChunkSamples)) == Heard::system_tone;
    microphone_right += classify(std::span(microphone_samples).subspan(at, kChunkSamples)) ==
                        Heard::microphone_tone;
  }
  EXPECT_GE(system_right, kMostly * blocks) << system_right << " of " << blocks;
  EXPECT_GE(microphone_right, kMostly * blocks) << microphone_right << " of " << blocks;
}

TEST(PulseCapture, ChunksFlowEveryTwentyMillisecondsWithBothSources) {
  LogLines log;
  Chunks chunks;
  {
    CaptureService service(make_pulse_sources(), chunks.sink(), log.logger());
    ASSERT_TRUE(service.start());
    // Counting starts at the first chunk, so start-up delay does not lower the rate.
    ASSERT_FALSE(chunks.wait_for(1).empty());
    const auto first = chunks.size();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const auto count = chunks.size() - first;
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    // About one chunk per 20 ms of wall time.
    const double per_tick = static_cast<double>(count) / (seconds * 50.0);
    EXPECT_GT(per_tick, 0.8) << count << " chunks in " << seconds << " s";
    EXPECT_LT(per_tick, 1.1) << count << " chunks in " << seconds << " s";
    EXPECT_TRUE(service.running());
    service.stop();
    EXPECT_FALSE(service.running());
  }
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();

  const auto all = chunks.wait_for(0);
  // The service has stopped, so this returns at once with every chunk except the first ten.
  const auto received = chunks.wait_for(chunks.size() - 10, 10);  // past the start-up edge
  ASSERT_GT(received.size(), 50u);
  // The last chunk is left out of the 320-sample check.
  for (std::size_t i = 0; i + 1 < received.size(); ++i) {
    ASSERT_EQ(received[i].chunk.samples.size(), 320u) << i;
  }
  const auto heard = tally(received);
  // Both tones play throughout, so most chunks must carry both.
  EXPECT_GE(heard.both, kMostly * heard.total()) << heard.trace;
  std::size_t balanced = 0;
  for (const auto& chunk : received) {
    const double system = chunk.chunk.system_volume;
    const double microphone = chunk.chunk.microphone_volume;
    // Both tones play at the same level: compare them, not absolute figures.
    if (system > 0.05 && microphone > 0.05 && system / microphone > 0.5 &&
        system / microphone < 2.0) {
      ++balanced;
    }
  }
  EXPECT_GE(balanced, kMostly * received.size());
}

TEST(PulseCapture, MutingASourceSilencesExactlyThatSource) {
  struct Case {
    const char* muted;
    // Member pointers let one loop pick, per case, the Tally counter that must dominate and the
    // volume fields that must be silent or audible.
    std::size_t Tally::*expected;
    float ChunkCopy::*silent_volume;
    float ChunkCopy::*audible_volume;
  };
  const Case cases[] = {
      {"system", &Tally::microphone_tone, &ChunkCopy::system_volume, &ChunkCopy::microphone_volume},
      {"microphone", &Tally::system_tone, &ChunkCopy::microphone_volume, &ChunkCopy::system_volume},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.muted);
    LogLines log;
    Chunks chunks;
    CaptureService service(make_pulse_sources(), chunks.sink(), log.logger());
    ASSERT_TRUE(service.start());
    // Five chunks in, the session is past start-up before muting.
    ASSERT_FALSE(chunks.wait_for(5).empty());
    ASSERT_TRUE(service.set_source_muted(c.muted, true));
    const auto after = chunks.size();
    // Only chunks that arrive after the mute call returned are judged.
    const auto muted = chunks.wait_for(25, after);
    ASSERT_EQ(muted.size(), 25u);
    service.stop();

    const auto heard = tally(muted);
    EXPECT_GE(heard.*(c.expected), kMostly * heard.total()) << heard.trace;
    std::size_t audible = 0;
    for (const auto& chunk : muted) {
      // The muted source's volume must be exactly zero, not merely low.
      EXPECT_EQ(chunk.chunk.*(c.silent_volume), 0.0f);
      audible += chunk.chunk.*(c.audible_volume) > 0.05f;
    }
    EXPECT_GE(audible, kMostly * muted.size());
  }
}

TEST(PulseCapture, WithoutAMicrophoneSystemAudioStillFlows) {
  DefaultDevicesGuard restore;
  // A server without an input device offers a monitor as its default source.
  ASSERT_EQ(run("pactl set-default-source test_sink.monitor"), "");
  LogLines log;
  Chunks chunks;
  CaptureService service(make_pulse_sources(), chunks.sink(), log.logger());
  ASSERT_TRUE(service.start());
  // Skips five start-up chunks, then takes 25.
  const auto received = chunks.wait_for(25, 5);
  ASSERT_EQ(received.size(), 25u);
  service.stop();

  // The monitor default yields exactly one log line, the microphone failure, and nothing from the
  // system source.
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre("[AudioCapture] 麦克风捕获错误: No microphone found"));
  const auto heard = tally(received);
  EXPECT_GE(heard.system_tone, kMostly * heard.total()) << heard.trace;
  for (const auto& chunk : received) {
    EXPECT_EQ(chunk.chunk.microphone_volume, 0.0f);
  }
}

TEST(PulseCapture, ADeviceThatVanishesLeavesTheOtherSourceRunning) {
  struct Case {
    const char* name;
    // Each spare device is loaded, made the default, and later unloaded while capture runs.
    const char* load;  // a spare device, made the default
    const char* make_default;
    const char* logged;  // the vanished source's prefix
    std::size_t Tally::*survivor;
  };
  const Case cases[] = {
      {"microphone",
       "pactl load-module module-remap-source source_name=test_spare master=test_mic_feed.monitor "
       "channels=1",
       "pactl set-default-source test_spare",
       "[AudioCapture] 麦克风捕获错误: ", &Tally::system_tone},
      {"system", "pactl load-module module-null-sink sink_name=test_spare rate=48000 channels=2",
       "pactl set-default-sink test_spare",
       "[AudioCapture] 系统音频捕获错误: ", &Tally::microphone_tone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultDevicesGuard restore;
    const auto module = run(c.load);
    // load-module prints the new module's index, which is needed to unload it.
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(run(c.make_default), "");
    LogLines log;
    Chunks chunks;
    CaptureService service(make_pulse_sources(), chunks.sink(), log.logger());
    ASSERT_TRUE(service.start());
    ASSERT_EQ(chunks.wait_for(10, 5).size(), 10u);

    ASSERT_EQ(run("pactl unload-module " + module), "");
    ASSERT_TRUE(wait_for_line(log, c.logged));
    // Skips two more chunks past the current count to get clear of the switch-over edge.
    const auto after = chunks.wait_for(25, chunks.size() + 2);
    ASSERT_EQ(after.size(), 25u);
    EXPECT_TRUE(service.running());
    service.stop();

    // Exactly one line: the surviving source logged nothing.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front(), std::string(c.logged) + "Capture stream failed: Entity killed");
    const auto heard = tally(after);
    EXPECT_GE(heard.*(c.survivor), kMostly * heard.total()) << heard.trace;
  }
}

TEST(PulseCapture, WithNoServerBothSourcesFailButTheSessionRunsUntilStopped) {
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/skivra-test/native", 1);
  LogLines log;
  Chunks chunks;
  {
    CaptureService service(make_pulse_sources(), chunks.sink(), log.logger());
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(wait_for_line(log, "[AudioCapture] 系统音频捕获错误: "));
    ASSERT_TRUE(wait_for_line(log, "[AudioCapture] 麦克风捕获错误: "));
    // Both sources failed, yet the session keeps running until stop() is called.
    EXPECT_TRUE(service.running());
    service.stop();
    EXPECT_FALSE(service.running());
  }
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_THAT(log.lines(),
              ::testing::UnorderedElementsAre(
                  "[AudioCapture] 系统音频捕获错误: Failed to connect to the sound server: "
                  "Connection refused",
                  "[AudioCapture] 麦克风捕获错误: Failed to connect to the sound server: "
                  "Connection refused"));
  // With neither source delivering, no chunk ever reaches the sink.
  EXPECT_EQ(chunks.size(), 0u);
}

}  // namespace
}  // namespace skivra::audio_capture
