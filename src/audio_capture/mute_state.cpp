/*
 * Keeps one mute flag per source in a guarded slot: set maps a name to an index and writes that
 * flag, reset clears both, and flags copies them out.
 */
#include "mute_state.hpp"

#include <string>

#include "errors.hpp"

namespace skivra::audio_capture {

std::optional<SourceId> parse_source(std::string_view name) {
  if (name == "system") return SourceId::system;
  if (name == "microphone") return SourceId::microphone;
  return std::nullopt;
}

Status MuteState::set(std::string_view source, bool muted) {
  const auto id = parse_source(source);
  // Matching is exact, so the error carries the name as given, with its case and spaces.
  if (!id) return std::unexpected(std::string(text::kUnsupportedSource) + std::string(source));
  const auto done = flags_.with([&](Flags& flags) { flags[index_of(*id)] = muted; });
  if (!done) return std::unexpected(std::string(text::kMuteLockPoisoned));
  return {};
}

void MuteState::reset() {
  (void)flags_.with([](Flags& flags) { flags.fill(false); });
}

MuteState::Flags MuteState::flags() const {
  return flags_.with([](const Flags& flags) { return flags; }).value_or(Flags{true, true});
}

}  // namespace skivra::audio_capture
