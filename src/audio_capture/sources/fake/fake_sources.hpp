// Scripted sources for tests: each source of each session plays a list of
// steps (buffers in any format and rate, holds, warnings, failures) on a
// thread of its own, then stays open until the session closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "../../source.hpp"

namespace skivra::audio_capture::fake {

struct Step {
  enum class Kind { buffer, hold, warn, fail };
  Kind kind = Kind::buffer;
  StreamFormat format;
  std::vector<std::byte> bytes;  // buffer
  std::string text;              // warn, fail

  static Step buffer(StreamFormat format, std::vector<std::byte> bytes);
  // Waits for FakeSources::release, so a test can act at a known point.
  static Step hold();
  static Step warn(std::string text);
  // Ends the source's script: it reports the failure and delivers nothing more.
  static Step fail(std::string text);
};

using Script = std::vector<Step>;

// Interleaved samples written in `kind` (native byte order). Values are
// nominal -1..+1 and are scaled the way the engine reads them back, so 16-bit
// kinds round-trip to the nearest 1/32768.
std::vector<std::byte> encode(SampleKind kind, std::span<const float> samples);

// `frames` frames of `channels` channels, every value `level`.
std::vector<std::byte> constant(SampleKind kind, std::uint16_t channels, std::size_t frames,
                                float level);

class FakeSources final : public SourceFactory {
 public:
  // The scripts used by every following start.
  void set_scripts(Script system, Script microphone);

  std::unique_ptr<RunningSources> start(SourceFeed& system, SourceFeed& microphone) override;

  // Lets every held script go on; set_scripts closes the gate again.
  void release();

  std::size_t starts() const;
  // Waits until `sessions` sessions have started (sessions start on their own
  // thread, after CaptureService::start returns) and every script started so
  // far has played to its end.
  bool wait_played(std::size_t sessions, std::chrono::milliseconds timeout) const;

 private:
  friend class FakeRun;
  void script_done();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Script system_;
  Script microphone_;
  std::size_t starts_ = 0;
  std::size_t scripts_started_ = 0;
  std::size_t scripts_done_ = 0;
  bool released_ = false;
};

}  // namespace skivra::audio_capture::fake
