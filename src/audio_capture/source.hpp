// The one surface between the engine and the places audio comes from
// (PulseAudio, WASAPI, scripted fakes).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "format.hpp"
#include "sample_store.hpp"

namespace skivra::audio_capture {

// Where one source of one session delivers its audio. Buffers are converted to
// 16 kHz mono and moved into the store in blocks of kChunkSamples.
// push/push_silence come from one thread at a time; fail/warn from any.
class SourceFeed {
 public:
  SourceFeed(SourceId id, SampleStore& store, LogLine log);
  SourceFeed(const SourceFeed&) = delete;
  SourceFeed& operator=(const SourceFeed&) = delete;

  SourceId id() const { return id_; }

  void push(const StreamFormat& format, std::span<const std::byte> interleaved);
  // A gap the device reported instead of data.
  void push_silence(const StreamFormat& format, std::size_t frames);

  // The source has ended with this error. Logged once; later calls are ignored.
  void fail(std::string_view error);
  // A problem that does not end the source.
  void warn(std::string_view error);
  bool failed() const { return failed_.load(); }

  // Called once the source is closed: the system source hands over its last
  // partial block, the microphone's is dropped.
  void close();

 private:
  void append(std::span<const float> samples);

  SourceId id_;
  SampleStore& store_;
  LogLine log_;
  std::vector<float> pending_;
  std::atomic<bool> failed_{false};
};

// Keeps a session's sources capturing; destroying it closes them, and once the
// destructor returns no feed is called any more.
class RunningSources {
 public:
  virtual ~RunningSources() = default;
};

class SourceFactory {
 public:
  virtual ~SourceFactory() = default;
  // Starts both sources of a session. It must not block on devices: failures
  // (no server, no microphone, a vanished device) go to the source's feed,
  // never to the caller, so one failing source leaves the other running.
  virtual std::unique_ptr<RunningSources> start(SourceFeed& system, SourceFeed& microphone) = 0;
};

}  // namespace skivra::audio_capture
