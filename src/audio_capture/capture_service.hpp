// The capture engine behind the four desktop audio commands: one session at a
// time, mute flags, and the mixer that turns both sources into 20 ms chunks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "chunk.hpp"
#include "format.hpp"
#include "mute_state.hpp"
#include "source.hpp"

namespace skivra::audio_capture {

// Receives every chunk, on the mixer thread. An error is logged and that chunk
// is dropped.
using ChunkSink = std::function<Status(const Chunk& chunk)>;

class CaptureService {
 public:
  CaptureService(std::unique_ptr<SourceFactory> sources, ChunkSink sink,
                 LogLine log = base::stderr_line);
  // Stops any session and waits for all session threads, old ones included.
  ~CaptureService();
  CaptureService(const CaptureService&) = delete;
  CaptureService& operator=(const CaptureService&) = delete;

  // Fails with the already-running text while a session runs. Otherwise a new
  // session begins (mute flags reset); source failures are only logged.
  Status start();
  // Ends the running session, if any, without waiting for its threads: the
  // mixer drains what is queued into final chunks on its own.
  void stop();
  bool running() const;
  Status set_source_muted(std::string_view source, bool muted);

 private:
  struct Session;
  void run_session(Session& session);
  void emit(const MixedSamples& mixed);
  void reap_finished_sessions();

  std::unique_ptr<SourceFactory> sources_;
  ChunkSink sink_;
  LogLine log_;
  MuteState mutes_;

  mutable std::mutex slot_mutex_;
  std::shared_ptr<Session> slot_;  // the current session; may hold a stopped one

  std::mutex sessions_mutex_;
  std::vector<std::shared_ptr<Session>> sessions_;  // every session whose thread is not joined
};

}  // namespace skivra::audio_capture
