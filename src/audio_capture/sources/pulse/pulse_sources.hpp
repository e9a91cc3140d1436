// System audio (the monitor of the default output) and the default microphone
// from a PulseAudio server (PipeWire's pulse server works too).
#pragma once

#include <memory>

#include "../../source.hpp"

namespace skivra::audio_capture {

// Connects to the server named by the usual client settings (PULSE_SERVER,
// the session's runtime directory). Never spawns a server of its own.
std::unique_ptr<SourceFactory> make_pulse_sources();

}  // namespace skivra::audio_capture
