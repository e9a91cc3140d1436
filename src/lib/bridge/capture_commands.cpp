/*
 * Connects the capture engine to the shell. ChunkEmitter builds each chunk's payload on the
 * calling thread and queues its emit through an AppLink. register_capture_commands binds the four
 * capture commands to a CaptureService that the handlers hold by reference, so the service must
 * outlive the router's use of them.
 */
#include "lib/bridge/capture_commands.hpp"

#include "lib/bridge/chunk_payload.hpp"

namespace skivra::bridge {

audio_capture::Status ChunkEmitter::send(const audio_capture::Chunk& chunk) {
  const bool queued = app_.dispatch([payload = chunk_payload(chunk)](shell::App& app) {
    app.emit(kAudioChunkEvent, payload);
  });
  // A refusal after the link has ended counts as success, so a capture that drains while the
  // program ends reports no error. Only a refusal while the link is still waiting is returned as
  // an error.
  if (queued || app_.state() == AppLink::State::kEnded) return {};
  return std::unexpected(std::string("the application is not running yet"));
}

void register_capture_commands(CommandRouter& router, audio_capture::CaptureService& capture) {
  router.on("start_desktop_audio_capture", [&capture](const Json&) -> Result<Json> {
    if (auto started = capture.start(); !started) return std::unexpected(started.error());
    return Json(nullptr);
  });
  router.on("stop_desktop_audio_capture", [&capture](const Json&) -> Result<Json> {
    capture.stop();
    return Json(nullptr);
  });
  router.on("desktop_audio_capture_status", [&capture](const Json&) -> Result<Json> {
    return Json{{"running", capture.running()}};
  });
  router.on("set_desktop_audio_capture_source_muted", [&capture](const Json& args) -> Result<Json> {
    auto muted =
        capture.set_source_muted(args["source"].get<std::string>(), args["muted"].get<bool>());
    if (!muted) return std::unexpected(muted.error());
    return Json(nullptr);
  });
}

}  // namespace skivra::bridge
