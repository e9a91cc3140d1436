// The four audio capture commands and the `audio-chunk` event.
#pragma once

#include <atomic>

#include "audio_capture/capture_service.hpp"
#include "lib/bridge/commands.hpp"

namespace skivra::bridge {

inline constexpr std::string_view kAudioChunkEvent = "audio-chunk";

// Builds each chunk's payload on the mixer thread and emits it to every
// listener on the main thread. Chunks that arrive before the application runs
// are dropped.
class ChunkEmitter {
 public:
  void attach(shell::App& app) { app_.store(&app); }
  audio_capture::Status send(const audio_capture::Chunk& chunk);

 private:
  std::atomic<shell::App*> app_{nullptr};
};

void register_capture_commands(CommandRouter& router, audio_capture::CaptureService& capture);

}  // namespace skivra::bridge
