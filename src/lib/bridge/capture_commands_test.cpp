/*
 * Drives the capture commands end to end through the headless backend with scripted fake sources.
 * The router becomes the spec's command handler, and the emitter is attached inside the run
 * callback, where the app exists. Chunks travel from the capture's threads through the emitter to
 * page_events, which the test reads after the loop ends.
 */
#include "lib/bridge/capture_commands.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio_capture/sources/fake/fake_sources.hpp"
#include "lib/app/config.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::bridge {
namespace {

namespace fake = audio_capture::fake;
using audio_capture::SampleKind;
using audio_capture::StreamFormat;

shell::AppSpec spec_for(CommandRouter& router) {
  // The spec reuses the program's compiled identifier, main window and capabilities. Every invoke
  // goes through router.handle, which returns false for names outside the command table.
  const auto& config = app::compiled_config();
  shell::AppSpec spec;
  spec.identifier = config.identifier;
  spec.main_window = config.main_window;
  spec.capabilities = config.capabilities;
  spec.commands = [&router](const shell::InvokeRequest& request, shell::Reply reply) {
    return router.handle(request, std::move(reply));
  };
  return spec;
}

// Pumps the headless main loop until `done` holds or two seconds pass.
void pump_until(shell::headless::HeadlessBackend& b, const std::function<bool()>& done) {
  // The deadline keeps a stalled capture from hanging the test. On timeout the later size
  // assertion fails instead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    b.run_pending();
    // Sleeping between drains gives the capture's threads time to hand over more chunks.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(CaptureCommands, DriveTheEngineAndEmitChunksToPages) {
  auto sources = std::make_unique<fake::FakeSources>();
  auto* scripted = sources.get();
  const StreamFormat mono{16000, 1, SampleKind::f32};
  // 25 chunks from the system source; the microphone fails at once.
  scripted->set_scripts({fake::Step::buffer(mono, fake::constant(SampleKind::f32, 1, 8000, 0.25f))},
                        {fake::Step::fail("no microphone")});
  // Declared before the capture, so it is destroyed after it. The capture's send callback calls
  // into the emitter.
  ChunkEmitter emitter;
  std::vector<std::string> log;
  audio_capture::CaptureService capture(
      std::move(sources), [&](const audio_capture::Chunk& chunk) { return emitter.send(chunk); },
      [&](std::string_view line) { log.emplace_back(line); });
  CommandRouter router;
  register_capture_commands(router, capture);

  shell::headless::HeadlessBackend backend([&](shell::headless::HeadlessBackend& b) {
    emitter.attach(b.app());
    EXPECT_EQ(b.invoke("desktop_audio_capture_status"), (shell::Json{{"running", false}}));
    EXPECT_EQ(b.invoke("start_desktop_audio_capture"), shell::Json(nullptr));
    // A second start while running fails, and the service's text reaches the reply unchanged.
    auto again = b.invoke("start_desktop_audio_capture");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Audio capture already running");
    EXPECT_EQ(b.invoke("desktop_audio_capture_status"), (shell::Json{{"running", true}}));

    // "speakers" passes decoding, because source only has to be a string. The service itself
    // refuses it.
    auto bad_source = b.invoke("set_desktop_audio_capture_source_muted",
                               shell::Json{{"source", "speakers"}, {"muted", true}});
    ASSERT_FALSE(bad_source);
    EXPECT_EQ(bad_source.error(), "Unsupported audio capture source: speakers");
    EXPECT_EQ(b.invoke("set_desktop_audio_capture_source_muted",
                       shell::Json{{"source", "microphone"}, {"muted", true}}),
              shell::Json(nullptr));

    // Waits for the 25 chunks the system script yields. The microphone failed and is muted, yet
    // chunks still come.
    pump_until(b, [&] { return b.page_events.size() >= 25; });
    EXPECT_EQ(b.invoke("stop_desktop_audio_capture"), shell::Json(nullptr));
    // A second stop still succeeds, because the body ignores whatever stop does and always returns
    // null.
    EXPECT_EQ(b.invoke("stop_desktop_audio_capture"), shell::Json(nullptr));
    EXPECT_EQ(b.invoke("desktop_audio_capture_status"), (shell::Json{{"running", false}}));
    b.app().exit(0);
  });
  ASSERT_EQ(backend.run(spec_for(router)), 0);

  ASSERT_GE(backend.page_events.size(), 25u);
  // The payload is always labelled "mixed", whichever sources are muted.
  const auto& [name, payload] = backend.page_events.front();
  EXPECT_EQ(name, "audio-chunk");
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "sample_rate", "channels", "source", "volume",
                                            "source_volumes"}));
  EXPECT_EQ(payload["data"].get<std::string>().size(), 856u);  // 640 bytes of PCM in Base64
  EXPECT_EQ(payload["sample_rate"], 16000);
  EXPECT_EQ(payload["source"], "mixed");
}

}  // namespace
}  // namespace skivra::bridge
