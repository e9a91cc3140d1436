/*
 * Drives the sample store for the mixer: mix_tick takes one steady chunk and keeps taking while
 * the store reports a backlog at the given time, and mix_flush drains every remaining partial
 * chunk after stop.
 */
#include "mixer.hpp"

namespace skivra::audio_capture {

std::size_t mix_tick(SampleStore& store, const MuteState& mutes, const ChunkHandler& emit,
                     SampleStore::Clock::time_point now) {
  auto chunk = store.take(TakeMode::steady, mutes);
  if (!chunk) return 0;
  emit(*chunk);
  std::size_t emitted = 1;
  while (store.backlogged(now)) {
    chunk = store.take(TakeMode::steady, mutes);
    if (!chunk) break;
    emit(*chunk);
    ++emitted;
  }
  return emitted;
}

std::size_t mix_flush(SampleStore& store, const MuteState& mutes, const ChunkHandler& emit) {
  std::size_t emitted = 0;
  while (auto chunk = store.take(TakeMode::flush, mutes)) {
    emit(*chunk);
    ++emitted;
  }
  return emitted;
}

}  // namespace skivra::audio_capture
