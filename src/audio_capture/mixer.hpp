// What the mixer does on each 20 ms tick and once the session stops.
#pragma once

#include <cstddef>
#include <functional>

#include "chunk.hpp"
#include "mute_state.hpp"
#include "sample_store.hpp"

namespace skivra::audio_capture {

using ChunkHandler = std::function<void(const MixedSamples&)>;

// One steady chunk when the queues hold one. If the queues still hold a backlog
// afterwards (a source delivered late in a burst, the machine stalled, or the
// device clock runs a little fast), more chunks follow in the same tick, so the
// delay does not stay and build up towards the two-second cap, where samples
// would be lost. Returns the number of chunks handed to `emit`.
std::size_t mix_tick(SampleStore& store, const MuteState& mutes, const ChunkHandler& emit,
                     SampleStore::Clock::time_point now = SampleStore::Clock::now());

// After stop: everything left, in chunks of at most kChunkSamples.
std::size_t mix_flush(SampleStore& store, const MuteState& mutes, const ChunkHandler& emit);

}  // namespace skivra::audio_capture
