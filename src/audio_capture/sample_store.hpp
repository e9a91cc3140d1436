// The two queues of 16 kHz mono samples between the sources and the mixer.
#pragma once

#include <array>
#include <chrono>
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
  using Clock = std::chrono::steady_clock;
  // A source that has delivered nothing for this long is not expected to
  // deliver soon: it is padded rather than waited for.
  static constexpr auto kIdleAfter = std::chrono::milliseconds(100);

  // Appends to one source's queue; beyond kQueueCap the oldest samples go.
  void append(SourceId source, std::span<const float> samples, Clock::time_point at = Clock::now());

  // Takes one chunk across both queues: the longer queue decides how many
  // samples (see TakeMode), the shorter one is padded with silence, muted
  // sources read as silence but are still drained, the sum is clamped.
  std::optional<MixedSamples> take(TakeMode mode, const MuteState& mutes);

  // True when the mixer is behind: some source holds at least two chunks and
  // every other source either does too or has gone idle. Another chunk then
  // pads no source that is still delivering.
  bool backlogged(Clock::time_point now = Clock::now()) const;

  std::array<std::size_t, kSourceCount> sizes() const;

 private:
  mutable std::mutex mutex_;
  std::array<std::deque<float>, kSourceCount> queues_;
  std::array<Clock::time_point, kSourceCount> last_append_{};
};

}  // namespace skivra::audio_capture
