// Both sources share one context on one threaded main loop; every callback
// below runs on that loop's thread with its lock held.
#include "pulse_sources.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "../../errors.hpp"

namespace skivra::audio_capture {
namespace {

// Prefixes that are joined with the server's error text or a short reason; the feed adds the
// source label when it logs the failure.
constexpr std::string_view kConnectFailed = "Failed to connect to the sound server: ";
constexpr std::string_view kConnectionLost = "Lost the sound server connection: ";
constexpr std::string_view kDefaultsFailed = "Failed to read the sound server's default devices: ";
constexpr std::string_view kNoOutputDevice = "No default output device";
constexpr std::string_view kOutputLookupFailed = "Failed to look up the default output device: ";
constexpr std::string_view kMicLookupFailed = "Failed to look up the default microphone: ";
constexpr std::string_view kStreamOpenFailed = "Failed to open the capture stream: ";
constexpr std::string_view kStreamFailed = "Capture stream failed: ";
constexpr std::string_view kReadFailed = "Failed to read captured audio: ";

// The server converts to our rate (its resampler keeps state across buffers);
// channels stay as the device has them and are averaged by the feed. Pieces
// of 10 ms keep the delay to the mixer short at about 1 % of a core.
constexpr std::uint32_t kFragmentFrames = 160;  // 10 ms at kOutputRate

// Concatenates a fixed prefix and a detail into one owned string for SourceFeed::fail.
std::string join(std::string_view head, std::string_view tail) {
  std::string text(head);
  text += tail;
  return text;
}

// Per-source state used on the loop thread. It holds the feed to report to, the stream once
// opened, and the format it was opened with. It also keeps the frame size, which turns the byte
// length of a hole into a frame count.
struct Capture {
  SourceFeed* feed = nullptr;
  const char* stream_name = "";
  pa_stream* stream = nullptr;
  StreamFormat format;
  std::size_t frame_bytes = 0;
  bool ended = false;

  // ended makes the first error the only one reported. Later lookup, stream or read errors for the
  // same source are dropped, and open will not start a stream after it.
  void end(std::string_view error) {
    if (ended) return;
    ended = true;
    feed->fail(error);
  }
};

class PulseRun final : public RunningSources {
 public:
  PulseRun(SourceFeed& system, SourceFeed& microphone) {
    system_.feed = &system;
    system_.stream_name = "System audio";
    microphone_.feed = &microphone;
    microphone_.stream_name = "Microphone";

    // A failure before the client thread runs ends both sources at once. No callback can race with
    // this setup, because connect starts the loop last.
    if (const auto error = connect()) end_both(*error);
  }

  // Tears down under the loop lock, with closing_ making any info callback that still runs return
  // early. Each callback is removed before its stream or context is disconnected, so none runs
  // with a pointer to a Capture or to this object after destruction.
  ~PulseRun() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    for (Capture* capture : {&system_, &microphone_}) {
      if (capture->stream == nullptr) continue;
      pa_stream_set_read_callback(capture->stream, nullptr, nullptr);
      pa_stream_set_state_callback(capture->stream, nullptr, nullptr);
      pa_stream_disconnect(capture->stream);
      pa_stream_unref(capture->stream);
      capture->stream = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    // The lock is released before stopping, because stopping waits for the loop thread.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  PulseRun(const PulseRun&) = delete;
  PulseRun& operator=(const PulseRun&) = delete;

 private:
  // Starts the client thread; an error when the connection cannot even begin.
  std::optional<std::string> connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return join(kConnectFailed, "out of memory");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Skivra");
    if (context_ == nullptr) return join(kConnectFailed, "out of memory");
    pa_context_set_state_callback(context_, &PulseRun::on_context_state, this);
    // NOAUTOSPAWN means no server is launched when none is running; a connect that fails later
    // arrives in on_context_state as FAILED.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return join(kConnectFailed, context_error());
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return join(kConnectFailed, "cannot start the client thread");
    }
    return std::nullopt;
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context_)); }

  void end_both(std::string_view error) {
    system_.end(error);
    microphone_.end(error);
  }

  static void on_context_state(pa_context* context, void* self_ptr) {
    auto& self = *static_cast<PulseRun*>(self_ptr);
    if (self.closing_) return;
    // READY starts the device lookup. FAILED reports a lost connection if READY was seen before,
    // otherwise a failed connect. Other states are intermediate and ignored.
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        self.connected_ = true;
        if (auto* op = pa_context_get_server_info(context, &PulseRun::on_server_info, self_ptr)) {
          // Dropping the reference does not cancel the request; on_server_info still fires.
          pa_operation_unref(op);
        } else {
          self.end_both(join(kDefaultsFailed, self.context_error()));
        }
        break;
      case PA_CONTEXT_FAILED:
        self.end_both(
            join(self.connected_ ? kConnectionLost : kConnectFailed, self.context_error()));
        break;
      default:
        break;
    }
  }

  static void on_server_info(pa_context* context, const pa_server_info* info, void* self_ptr) {
    auto& self = *static_cast<PulseRun*>(self_ptr);
    if (self.closing_) return;
    // Without server info neither default device can be known, so both sources end.
    if (info == nullptr) return self.end_both(join(kDefaultsFailed, self.context_error()));

    // The monitor is looked up through the default sink rather than by a
    // special name, which some servers do not resolve.
    if (info->default_sink_name == nullptr || *info->default_sink_name == '\0') {
      self.system_.end(kNoOutputDevice);
    } else if (auto* op = pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                           &PulseRun::on_sink_info, self_ptr)) {
      pa_operation_unref(op);
    } else {
      self.system_.end(join(kOutputLookupFailed, self.context_error()));
    }

    // The microphone is looked up independently of the output, so a missing or failed output
    // leaves this lookup running, and the reverse.
    if (info->default_source_name == nullptr || *info->default_source_name == '\0') {
      self.microphone_.end(text::kNoMicrophone);
    } else if (auto* op = pa_context_get_source_info_by_name(context, info->default_source_name,
                                                             &PulseRun::on_source_info, self_ptr)) {
      pa_operation_unref(op);
    } else {
      self.microphone_.end(join(kMicLookupFailed, self.context_error()));
    }
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* self_ptr) {
    auto& self = *static_cast<PulseRun*>(self_ptr);
    if (self.closing_) return;
    // The info callback runs once per match and once more with eol set and no info. That final
    // call returns at the null check below; a negative eol is a lookup error.
    if (eol < 0) return self.system_.end(join(kOutputLookupFailed, self.context_error()));
    if (info == nullptr) return;
    // Without a device name the server would pick its default source instead.
    if (info->monitor_source_name == nullptr || *info->monitor_source_name == '\0') {
      return self.system_.end(join(kOutputLookupFailed, "the output has no monitor"));
    }
    // Records from the sink's monitor with the sink's own channel count and map, so the feed
    // averages the channels it actually receives.
    self.open(self.system_, info->monitor_source_name, info->sample_spec.channels,
              info->channel_map);
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* self_ptr) {
    auto& self = *static_cast<PulseRun*>(self_ptr);
    if (self.closing_) return;
    if (eol < 0) {
      // A missing default source is reported as no microphone rather than as a lookup failure.
      if (pa_context_errno(self.context_) == PA_ERR_NOENTITY) {
        return self.microphone_.end(text::kNoMicrophone);
      }
      return self.microphone_.end(join(kMicLookupFailed, self.context_error()));
    }
    if (info == nullptr) return;
    // With no real input the server's default source falls back to a sink's
    // monitor; recording it would mix the system audio in twice.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return self.microphone_.end(text::kNoMicrophone);
    self.open(self.microphone_, info->name, info->sample_spec.channels, info->channel_map);
  }

  void open(Capture& capture, const char* device, std::uint8_t channels,
            const pa_channel_map& channel_map) {
    // Opens at most one stream per source and none after the source ended, which also covers a
    // lookup that answers twice.
    if (capture.ended || capture.stream != nullptr) return;
    // Float32 in native byte order at the output rate, so the server does the resampling. A stereo
    // stream has 8-byte frames, and the feed sees f32 at kOutputRate.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kOutputRate, channels};
    capture.format = StreamFormat{kOutputRate, channels, SampleKind::f32};
    capture.frame_bytes = pa_frame_size(&spec);
    capture.stream = pa_stream_new(context_, capture.stream_name, &spec, &channel_map);
    if (capture.stream == nullptr) return capture.end(join(kStreamOpenFailed, context_error()));
    pa_stream_set_state_callback(capture.stream, &PulseRun::on_stream_state, &capture);
    pa_stream_set_read_callback(capture.stream, &PulseRun::on_stream_read, &capture);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "server default"
    // With 8-byte frames, 160 frames make a 1280-byte fragment, and ADJUST_LATENCY lets the server
    // set its latency from this fragment size.
    attr.fragsize = static_cast<std::uint32_t>(capture.frame_bytes * kFragmentFrames);
    // A stream that loses its device fails instead of being moved to another
    // one, so the other source carries on and the log says what happened.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // A stream that fails to connect stays in capture.stream, and the destructor releases it.
    if (pa_stream_connect_record(capture.stream, device, &attr, flags) < 0) {
      capture.end(join(kStreamOpenFailed, context_error()));
    }
  }

  static void on_stream_state(pa_stream* stream, void* capture_ptr) {
    auto& capture = *static_cast<Capture*>(capture_ptr);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      capture.end(
          join(kStreamFailed, pa_strerror(pa_context_errno(pa_stream_get_context(stream)))));
    }
  }

  static void on_stream_read(pa_stream* stream, std::size_t, void* capture_ptr) {
    auto& capture = *static_cast<Capture*>(capture_ptr);
    // Drains every readable fragment on each wake-up; each peek must be matched by a drop before
    // the next peek.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        capture.end(
            join(kReadFailed, pa_strerror(pa_context_errno(pa_stream_get_context(stream)))));
        // After a read error the stream is disconnected, so no further reads reach the ended
        // source.
        pa_stream_disconnect(stream);
        return;
      }
      // Zero bytes means nothing is queued. A null pointer with a length is a hole, pushed as that
      // many frames of silence: 1280 bytes of stereo float make 160 frames.
      if (bytes == 0) return;
      if (data == nullptr) {
        capture.feed->push_silence(capture.format, bytes / capture.frame_bytes);
      } else {
        capture.feed->push(capture.format, std::span(static_cast<const std::byte*>(data), bytes));
      }
      pa_stream_drop(stream);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  Capture system_;
  Capture microphone_;
  bool connected_ = false;
  bool closing_ = false;
};

class PulseSources final : public SourceFactory {
 public:
  std::unique_ptr<RunningSources> start(SourceFeed& system, SourceFeed& microphone) override {
    return std::make_unique<PulseRun>(system, microphone);
  }
};

}  // namespace

// Each start builds a fresh PulseRun with its own main loop and context, so sessions share no
// server state.
std::unique_ptr<SourceFactory> make_pulse_sources() { return std::make_unique<PulseSources>(); }

}  // namespace skivra::audio_capture
