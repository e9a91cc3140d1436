// The process-wide mute flags of the two sources.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/slot.hpp"
#include "format.hpp"

namespace skivra::audio_capture {

// "system" or "microphone", exactly; anything else is not a source.
std::optional<SourceId> parse_source(std::string_view name);

class MuteState {
 public:
  using Flags = std::array<bool, kSourceCount>;

  // Fails with the unsupported-source text for an unknown name and with the
  // poisoned text when an earlier holder failed inside the lock.
  Status set(std::string_view source, bool muted);
  void reset();
  // When the state is unusable both sources read as muted: a source the user
  // silenced must not become audible through a failure.
  Flags flags() const;

 private:
  mutable base::Slot<Flags> flags_;
};

}  // namespace skivra::audio_capture
