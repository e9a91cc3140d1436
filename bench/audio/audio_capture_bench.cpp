// Figures for the capture engine.
//
//   audio_capture_bench [google benchmark flags]   chunk path throughput
//   audio_capture_bench --live [cpu_seconds] [latency_seconds]
//       CPU, memory and latency against the PulseAudio daemon of run-live.sh
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "capture_service.hpp"
#include "chunk.hpp"
#include "lib/bridge/chunk_payload.hpp"
#include "mixer.hpp"
#include "source.hpp"
#include "sources/pulse/pulse_sources.hpp"
#include "test_support.hpp"

namespace ac = skivra::audio_capture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

ac::MixedSamples tone_chunk() {
  ac::MixedSamples chunk;
  chunk.size = ac::kChunkSamples;
  for (std::size_t i = 0; i < chunk.size; ++i) {
    chunk.system[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * i / 16000.0f);
    chunk.microphone[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 1000.0f * i / 16000.0f);
    chunk.mixed[i] = chunk.system[i] + chunk.microphone[i];
  }
  return chunk;
}

// Payload building and its serialisation, as the bridge sends it.
void BM_ChunkPayloadAndJson(benchmark::State& state) {
  const auto chunk = tone_chunk();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration builds the payload and serialises it again; `bytes` sums the text lengths, so
    // the reported byte rate is of JSON text produced.
    const auto text = skivra::bridge::chunk_payload(ac::chunk_of(chunk)).dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ChunkPayloadAndJson);

void BM_Pcm16Base64(benchmark::State& state) {
  const auto chunk = tone_chunk();
  for (auto _ : state) benchmark::DoNotOptimize(skivra::bridge::pcm16_base64(chunk.mixed_part()));
  state.SetItemsProcessed(state.iterations());
  // Bytes are counted as 16-bit input samples (two bytes each), not as base64 output.
  state.SetBytesProcessed(state.iterations() * ac::kChunkSamples * 2);
}
BENCHMARK(BM_Pcm16Base64);

// A 20 ms device buffer through conversion, block cutting and one mixer take.
void BM_FeedAndMix(benchmark::State& state) {
  // The sample rate comes from the benchmark argument; the buffer is stereo 32-bit float.
  const ac::StreamFormat format{static_cast<std::uint32_t>(state.range(0)), 2, ac::SampleKind::f32};
  // One fiftieth of a second is 20 ms, e.g. 44,100 / 50 = 882 frames, which is 1,764 interleaved
  // floats.
  const std::size_t frames = format.rate / 50;
  std::vector<float> interleaved(frames * 2, 0.25f);
  const auto bytes = std::as_bytes(std::span(interleaved));
  ac::SampleStore store;
  ac::MuteState mutes;
  // Both feeds write into the same store, which mix_flush then drains; the message callbacks
  // discard their text.
  ac::SourceFeed system(ac::SourceId::system, store, [](std::string_view) {});
  ac::SourceFeed microphone(ac::SourceId::microphone, store, [](std::string_view) {});
  for (auto _ : state) {
    system.push(format, bytes);
    microphone.push(format, bytes);
    // One take per iteration after both sources have pushed 20 ms, so each item is one pair of
    // buffers through conversion and mixing.
    ac::mix_flush(store, mutes,
                  [](const ac::MixedSamples& chunk) { benchmark::DoNotOptimize(chunk.mixed[0]); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeedAndMix)->Arg(16000)->Arg(44100)->Arg(48000);

// ---------------------------------------------------------------- live mode

double cpu_seconds() {
  // Sums user and system CPU time of the whole process, so every thread of the capture service is
  // included.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  // The second field of statm is resident pages; it is scaled by page size in KiB, e.g. 4,096-byte
  // pages make each page 4 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// uordblks is the bytes held by live allocations; main limits malloc to one arena so this covers
// every thread.
long heap_kib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

void measure_cpu_and_memory(int seconds) {
  // Atomics because the capture callback updates these while this thread reads them.
  std::atomic<std::size_t> chunks{0};
  std::atomic<std::size_t> json_bytes{0};
  const auto heap_before = heap_kib();
  const auto rss_before = rss_kib();
  long heap_peak = heap_before;
  long rss_peak = rss_before;
  {
    ac::CaptureService service(ac::make_pulse_sources(), [&](const ac::Chunk& chunk) -> ac::Status {
      json_bytes += skivra::bridge::chunk_payload(chunk).dump().size();
      ++chunks;
      return {};
    });
    // If the service does not start, nothing is printed.
    if (!service.start()) return;
    std::this_thread::sleep_for(1s);  // past connection set-up
    // The baseline is taken after the warm-up second so the counts and CPU time cover steady
    // capture only.
    const std::size_t first = chunks;
    const double cpu_from = cpu_seconds();
    const auto from = Clock::now();
    for (int i = 0; i < seconds; ++i) {
      std::this_thread::sleep_for(1s);
      // Peaks are sampled once a second, so a rise and fall between two samples is not seen.
      heap_peak = std::max(heap_peak, heap_kib());
      rss_peak = std::max(rss_peak, rss_kib());
    }
    const double cpu = cpu_seconds() - cpu_from;
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const std::size_t emitted = chunks - first;
    // The service is stopped inside this block and destroyed at its end, so the heap figure after
    // the block shows what stays allocated once the session is gone.
    service.stop();
    std::printf(
        "cpu: %.2f s over %.1f s = %.2f %% of one core (two sources, %zu chunks, %.1f per s)\n",
        cpu, wall, 100.0 * cpu / wall, emitted, emitted / wall);
    std::printf("json: %.1f KiB/s of payload text\n", json_bytes / wall / 1024.0);
  }
  std::printf(
      "memory per session: heap +%ld KiB, resident +%ld KiB at peak (after stop: heap +%ld KiB)\n",
      heap_peak - heap_before, rss_peak - rss_before, heap_kib() - heap_before);
}

// Plays short bursts into the default output through a small playback buffer
// and notes when each burst's data was accepted by the server.
class BurstPlayer {
 public:
  // One loud block is written every 250 ms; the rest of each interval is silence.
  static constexpr auto kInterval = 250ms;

  bool open() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_buffer_attr attr;
    // Every field set to all ones means the server default; only tlength is then set, to 10 ms of
    // audio (10,000 µs at 48,000 frames of 4 bytes is 1,920 bytes), so a write returns close to
    // when the server takes the data.
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = pa_usec_to_bytes(10000, &spec);
    int error = 0;
    simple_ = pa_simple_new(nullptr, "skivra-bench", PA_STREAM_PLAYBACK, nullptr, "bursts", &spec,
                            nullptr, &attr, &error);
    if (simple_ == nullptr) std::fprintf(stderr, "playback: %s\n", pa_strerror(error));
    return simple_ != nullptr;
  }

  void run(Clock::time_point until) {
    constexpr std::size_t kFrames = 240;  // 5 ms
    // 250 ms / 5 ms gives 50 blocks, so block 0, 50, 100 and so on are loud.
    const std::size_t blocks_per_burst = kInterval / 5ms;
    std::vector<std::int16_t> quiet(kFrames * 2, 0);
    // About 26,213, above the 16,384 the listener counts as loud.
    std::vector<std::int16_t> burst(kFrames * 2, static_cast<std::int16_t>(0.8 * 32767));
    for (std::size_t block = 0; Clock::now() < until; ++block) {
      const bool loud = block % blocks_per_burst == 0;
      const auto& data = loud ? burst : quiet;
      int error = 0;
      // The size is in bytes, two per sample; the write blocks until the server accepts it, so the
      // time noted just after is when the burst went in; a write error ends the run.
      if (pa_simple_write(simple_, data.data(), data.size() * 2, &error) < 0) break;
      if (loud) {
        // Locked because written() may be read from another thread.
        std::lock_guard guard(mutex_);
        written_.push_back(Clock::now());
      }
    }
  }

  ~BurstPlayer() {
    if (simple_ != nullptr) pa_simple_free(simple_);
  }

  std::vector<Clock::time_point> written() {
    std::lock_guard guard(mutex_);
    return written_;
  }

 private:
  pa_simple* simple_ = nullptr;
  std::mutex mutex_;
  std::vector<Clock::time_point> written_;
};

void measure_latency(int seconds) {
  BurstPlayer player;
  if (!player.open()) return;
  std::mutex mutex;
  std::vector<Clock::time_point> heard;
  // Kept across chunks, so a burst that spans two chunks is not counted twice.
  bool loud = false;
  // A burst that a padded chunk splits in two is still one burst.
  const auto same_burst = BurstPlayer::kInterval / 2;
  ac::CaptureService service(ac::make_pulse_sources(), [&](const ac::Chunk& chunk) -> ac::Status {
    // The page's payload is part of the delay, as in the program.
    benchmark::DoNotOptimize(skivra::bridge::chunk_payload(chunk));
    // Every sample of the chunk shares this arrival time, so the measured delay includes the
    // chunk's own length.
    const auto now = Clock::now();
    const auto samples = ac::testing_support::ChunkCopy(chunk).pcm16();
    std::lock_guard guard(mutex);
    for (const auto sample : samples) {
      // Loud means above half of full scale.
      const bool high = std::abs(sample) > 16384;
      // A burst is noted only on a quiet-to-loud edge that comes more than 125 ms after the last
      // noted burst.
      if (high && !loud && (heard.empty() || now - heard.back() > same_burst)) heard.push_back(now);
      // Back to quiet only well below the threshold, so ringing is one burst.
      if (!high && std::abs(sample) < 8192) loud = false;
      if (high) loud = true;
    }
    return {};
  });
  if (!service.start()) return;
  // Waits for the connection to settle before the first burst, and afterwards gives the last
  // bursts 500 ms to come through before stopping.
  std::this_thread::sleep_for(1s);
  player.run(Clock::now() + std::chrono::seconds(seconds));
  std::this_thread::sleep_for(500ms);
  service.stop();

  const auto written = player.written();
  std::vector<double> latencies;
  {
    std::lock_guard guard(mutex);
    // Each heard burst belongs to the latest burst written before it.
    for (const auto at : heard) {
      // Times in `written` rise because one thread appends them in order; upper_bound finds the
      // first write after `at`, and the one before it is matched. With writes at 0, 250 and 500
      // ms, a burst heard at 270 ms matches 250 ms and gives 20 ms; a burst heard before any write
      // is dropped.
      const auto it = std::upper_bound(written.begin(), written.end(), at);
      if (it == written.begin()) continue;
      const double ms = std::chrono::duration<double, std::milli>(at - *std::prev(it)).count();
      latencies.push_back(ms);
    }
  }
  if (latencies.empty()) {
    std::printf("latency: no burst came through (%zu written)\n", written.size());
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  // Index is min(n − 1, floor(q × n)); with 40 latencies the median is element 20, and with 100
  // the p99 is element 99, the largest.
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * latencies.size()))];
  };
  std::printf(
      "latency (write into the server -> chunk out of the mixer): median %.1f ms, "
      "p99 %.1f ms, max %.1f ms over %zu of %zu bursts\n",
      at(0.5), at(0.99), latencies.back(), latencies.size(), written.size());
}

}  // namespace

int main(int argc, char** argv) {
  // "--live" must be the first argument; otherwise every argument goes to Google Benchmark.
  if (argc >= 2 && std::string(argv[1]) == "--live") {
    // One arena, so mallinfo2 sees the allocations of every thread.
    mallopt(M_ARENA_MAX, 1);
    // Defaults are 60 s of CPU measurement and 30 s of latency bursts.
    const int cpu = argc >= 3 ? std::atoi(argv[2]) : 60;
    const int latency = argc >= 4 ? std::atoi(argv[3]) : 30;
    measure_cpu_and_memory(cpu);
    measure_latency(latency);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
