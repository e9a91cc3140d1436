/*
 * Two per-source deques under one mutex. Sources append blocks and stamp the time; the mixer takes
 * fixed-size chunks that drain both queues in step. backlogged reads those sizes and times to tell
 * whether another chunk would pad a source that is still delivering.
 */
#include "sample_store.hpp"

#include <algorithm>

namespace skivra::audio_capture {

void SampleStore::append(SourceId source, std::span<const float> samples, Clock::time_point at) {
  // Returning before the time stamp means an empty append does not make an idle source look live.
  if (samples.empty()) return;
  std::lock_guard guard(mutex_);
  last_append_[index_of(source)] = at;
  auto& queue = queues_[index_of(source)];
  queue.insert(queue.end(), samples.begin(), samples.end());
  // Trims from the front so the newest kQueueCap samples stay; with a cap of 32000, holding 32000
  // and appending 320 drops the oldest 320.
  if (queue.size() > kQueueCap) {
    queue.erase(queue.begin(),
                queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - kQueueCap));
  }
}

std::optional<MixedSamples> SampleStore::take(TakeMode mode, const MuteState& mutes) {
  std::lock_guard guard(mutex_);
  auto& system = queues_[index_of(SourceId::system)];
  auto& microphone = queues_[index_of(SourceId::microphone)];
  const std::size_t longest = std::max(system.size(), microphone.size());
  std::size_t count = 0;
  if (mode == TakeMode::steady) {
    if (longest < kChunkSamples) return std::nullopt;
    count = kChunkSamples;
  } else {
    if (longest == 0) return std::nullopt;
    count = std::min(longest, kChunkSamples);
  }
  const auto muted = mutes.flags();
  const auto next = [](std::deque<float>& queue) {
    if (queue.empty()) return 0.0f;
    const float value = queue.front();
    queue.pop_front();
    return value;
  };

  MixedSamples chunk;
  chunk.size = count;
  for (std::size_t i = 0; i < count; ++i) {
    float s = next(system);
    float m = next(microphone);
    if (muted[index_of(SourceId::system)]) s = 0.0f;
    if (muted[index_of(SourceId::microphone)]) m = 0.0f;
    chunk.system[i] = s;
    chunk.microphone[i] = m;
    chunk.mixed[i] = std::clamp(s + m, -1.0f, 1.0f);
  }
  return chunk;
}

bool SampleStore::backlogged(Clock::time_point now) const {
  std::lock_guard guard(mutex_);
  bool behind = false;
  for (std::size_t i = 0; i < kSourceCount; ++i) {
    // A source with fewer than two chunks blocks the catch-up if it delivered within kIdleAfter,
    // and is ignored if idle. The result is true only when some source reached 640.
    if (queues_[i].size() >= 2 * kChunkSamples) {
      behind = true;
    } else if (now - last_append_[i] < kIdleAfter) {
      return false;
    }
  }
  return behind;
}

std::array<std::size_t, kSourceCount> SampleStore::sizes() const {
  std::lock_guard guard(mutex_);
  return {queues_[0].size(), queues_[1].size()};
}

}  // namespace skivra::audio_capture
