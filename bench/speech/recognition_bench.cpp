// Figures of the built-in speech engine on the spoken fixture set (four flite
// voices, five sentences each, and all of them joined with 1–3 s pauses):
// batch real-time factor on one and on two workers, streaming latency from
// the end of a sentence to its finished words, the interval between
// provisional results, and the word error rate. Prints; asserts nothing.
//
//   out/release/bench/speech/speech_recognition_bench [--minutes N]
//
// With --minutes, only a batch run on all cores over the joined clips
// repeated to N minutes: wall time and peak memory of a long file.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "speech/sphinx_engine.hpp"
#include "testing/spoken_set.hpp"
#include "testing/word_errors.hpp"

namespace {

using skivra::server::speech::kSampleRate;
using skivra::server::speech::SphinxEngine;
using skivra::server::speech::SphinxSettings;
using skivra::server::speech::Word;
using skivra::server::testing::SpokenSet;
using skivra::server::testing::word_error_rate;
using skivra::server::testing::words_text;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Processor time of the whole process, all threads: unlike wall time it
// does not grow when other programs share the cores.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void batch_figures(const SpokenSet& set) {
  const auto& audio = set.joined().samples;
  const double audio_s = static_cast<double>(audio.size()) / kSampleRate;
  for (const unsigned workers : {1U, 2U}) {
    SphinxSettings settings;
    settings.workers = workers;
    auto engine = SphinxEngine::create(settings);
    if (!engine) {
      std::printf("engine: %s\n", engine.error().c_str());
      return;
    }
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    auto run = (*engine)->run(audio, {});
    const double wall = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_start;
    if (!run) {
      std::printf("batch: %s\n", run.error().c_str());
      return;
    }
    std::printf(
        "batch, %u worker(s): %.1f s of audio in %.1f s wall, real-time factor %.3f; %.1f s of "
        "processor time (%.3f per second of audio); %zu pieces, word error rate %.3f\n",
        workers, audio_s, wall, wall / audio_s, cpu, cpu / audio_s, run->pieces,
        word_error_rate(set.all_text(), words_text(run->words)));
  }
}

// Feeds the joined clips in 100 ms pieces as fast as the engine takes them.
// The latency of a sentence is the audio between its last sample and the
// piece after which its words came back finished, plus the time that last
// call took: what a live speaker would wait when the engine keeps up.
void streaming_figures(const SpokenSet& set) {
  auto engine = SphinxEngine::create();
  if (!engine) return;
  auto session = (*engine)->open({});
  if (!session) return;
  const auto& joined = set.joined();
  constexpr std::size_t kPiece = kSampleRate / 10;
  std::vector<double> latencies;
  std::vector<double> provisional_gaps;
  std::vector<double> feed_seconds;
  std::size_t next_clip = 0;
  double last_provisional = -1.0;
  double busy = 0.0;
  for (std::size_t at = 0; at < joined.samples.size(); at += kPiece) {
    const auto piece =
        std::span(joined.samples).subspan(at, std::min(kPiece, joined.samples.size() - at));
    const auto start = Clock::now();
    auto update = (*session)->feed(piece);
    const double took = seconds_since(start);
    busy += took;
    feed_seconds.push_back(took);
    if (!update) return;
    const double now_s = static_cast<double>(at + piece.size()) / kSampleRate;
    if (update->provisional && !update->provisional->empty()) {
      if (last_provisional >= 0.0) provisional_gaps.push_back(now_s - last_provisional);
      last_provisional = now_s;
    }
    if (update->provisional && update->provisional->empty()) last_provisional = -1.0;
    // Every clip whose end the finished words reached is done.
    while (!update->finished.empty() && next_clip < joined.spans_ms.size() &&
           joined.spans_ms[next_clip].second <= update->finished.back().end_ms + 500) {
      latencies.push_back(now_s - static_cast<double>(joined.spans_ms[next_clip].second) / 1000 +
                          took);
      ++next_clip;
    }
  }
  std::printf(
      "streaming: %zu of %zu sentences finished by a pause; end of speech to finished words "
      "median %.0f ms, p95 %.0f ms, max %.0f ms\n",
      latencies.size(), joined.spans_ms.size(), 1000 * percentile(latencies, 0.5),
      1000 * percentile(latencies, 0.95), 1000 * percentile(latencies, 1.0));
  std::printf(
      "streaming: provisional results every %.2f s of audio (median, max %.2f s); a 100 ms "
      "piece takes %.1f ms (median, p95 %.1f ms); %.3f s of work per second of audio\n",
      percentile(provisional_gaps, 0.5), percentile(provisional_gaps, 1.0),
      1000 * percentile(feed_seconds, 0.5), 1000 * percentile(feed_seconds, 0.95),
      busy / (static_cast<double>(joined.samples.size()) / kSampleRate));
}

void accuracy_figures(const SpokenSet& set) {
  auto engine = SphinxEngine::create();
  if (!engine) return;
  std::map<std::string, std::pair<std::string, std::string>> by_voice;  // said, heard
  for (const auto& clip : set.clips()) {
    auto words = (*engine)->recognize(clip.samples, {}, {});
    if (!words) return;
    by_voice[clip.voice].first += clip.text + " ";
    by_voice[clip.voice].second += words_text(*words) + " ";
  }
  std::string said;
  std::string heard;
  for (const auto& [voice, texts] : by_voice) {
    std::printf("word error rate, voice %-5s: %.3f\n", voice.c_str(),
                word_error_rate(texts.first, texts.second));
    said += texts.first;
    heard += texts.second;
  }
  std::printf("word error rate, all clips: %.3f\n", word_error_rate(said, heard));
}

void long_file_figures(const SpokenSet& set, int minutes) {
  const auto& clips = set.joined().samples;
  std::vector<std::int16_t> audio;
  const std::size_t length = static_cast<std::size_t>(minutes) * 60 * kSampleRate;
  audio.reserve(length);
  while (audio.size() < length) {
    audio.insert(
        audio.end(), clips.begin(),
        clips.begin() + static_cast<std::ptrdiff_t>(std::min(clips.size(), length - audio.size())));
  }
  const long before = peak_rss_mib();
  auto engine = SphinxEngine::create();
  if (!engine) return;
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  auto run = (*engine)->run(audio, {});
  const double wall = seconds_since(start);
  const double cpu = cpu_seconds() - cpu_start;
  if (!run) {
    std::printf("batch: %s\n", run.error().c_str());
    return;
  }
  std::printf(
      "%d min file on %u workers: %.0f s wall, real-time factor %.3f, %.0f s of processor "
      "time; %zu pieces, %zu words; peak resident memory %ld MiB (%ld MiB before the engine, "
      "samples included)\n",
      minutes, run->workers, wall, wall / (60.0 * minutes), cpu, run->pieces, run->words.size(),
      peak_rss_mib(), before);
}

}  // namespace

int main(int argc, char** argv) {
  const auto& set = SpokenSet::shared();
  if (!set) {
    std::printf("fixtures: %s\n", set.error().c_str());
    return 1;
  }
  if (argc == 3 && std::string(argv[1]) == "--minutes") {
    long_file_figures(*set, std::max(1, std::atoi(argv[2])));
    return 0;
  }
  accuracy_figures(*set);
  batch_figures(*set);
  streaming_figures(*set);
  std::printf("peak resident memory: %ld MiB\n", peak_rss_mib());
  return 0;
}
