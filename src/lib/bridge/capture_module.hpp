// The audio capture feature as one module: the capture service, its four
// commands and the `audio-chunk` event.
#pragma once

#include <memory>

#include "audio_capture/capture_service.hpp"
#include "lib/app/module.hpp"
#include "lib/bridge/capture_commands.hpp"

namespace skivra::bridge {

class CaptureModule final : public app::Module {
 public:
  explicit CaptureModule(std::unique_ptr<audio_capture::SourceFactory> sources)
      : capture_(std::move(sources),
                 [this](const audio_capture::Chunk& chunk) { return emitter_.send(chunk); }) {}

  void register_commands(CommandRouter& router) override {
    register_capture_commands(router, capture_);
  }
  shell::Status attach(shell::App& app) override {
    emitter_.attach(app);
    return {};
  }
  // The mixer thread outlives the event loop: the capture stops first, then
  // the emitter lets go of the app, so a quit during a capture is safe.
  void detach() override {
    capture_.stop();
    emitter_.detach();
  }

 private:
  ChunkEmitter emitter_;
  // Declared after the emitter, so its threads are joined before the emitter goes.
  audio_capture::CaptureService capture_;
};

}  // namespace skivra::bridge
