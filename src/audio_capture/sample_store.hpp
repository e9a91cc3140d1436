// The two queues of 16 kHz mono samples between the sources and the mixer.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "chunk.hpp"
#include "format.hpp"
#include "mute_state.hpp"

namespace skivra::audio_capture {

enum class TakeMode {
  steady,  // only a full chunk
  flush,   // whatever is left, up to a chunk
};

class SampleStore {
 public:
  // Appends to one source's queue; beyond kQueueCap the oldest samples go.
  void append(SourceId source, std::span<const float> samples);

  // Takes one chunk across both queues: the longer queue decides how many
  // samples (see TakeMode), the shorter one is padded with silence, muted
  // sources read as silence but are still drained, the sum is clamped.
  std::optional<Chunk> take(TakeMode mode, const MuteState& mutes);

  // True when a chunk could be taken without padding any source that has
  // samples and every such source would still hold a full chunk afterwards:
  // the mixer then is behind and may take more than one chunk per tick.
  bool backlogged() const;

  std::array<std::size_t, kSourceCount> sizes() const;

 private:
  mutable std::mutex mutex_;
  std::array<std::deque<float>, kSourceCount> queues_;
};

}  // namespace skivra::audio_capture
