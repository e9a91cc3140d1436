// The four audio capture commands and the `audio-chunk` event.
#pragma once

#include "audio_capture/capture_service.hpp"
#include "lib/bridge/app_link.hpp"
#include "lib/bridge/commands.hpp"

namespace skivra::bridge {

inline constexpr std::string_view kAudioChunkEvent = "audio-chunk";

// Builds each chunk's payload on the mixer thread and emits it to every
// listener on the main thread. Chunks that arrive before the application runs
// are refused; those that arrive after its event loop ended are dropped quietly
// (the capture drains while the program ends).
class ChunkEmitter {
 public:
  void attach(shell::App& app) { app_.attach(app); }
  // Main thread, before the app is destroyed.
  void detach() { app_.detach(); }
  audio_capture::Status send(const audio_capture::Chunk& chunk);

 private:
  AppLink app_;
};

void register_capture_commands(CommandRouter& router, audio_capture::CaptureService& capture);

}  // namespace skivra::bridge
