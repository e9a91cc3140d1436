/*
 * Turns each device buffer into 16 kHz mono through the conversion helpers and gathers it in
 * pending_, handing the store only whole 320-sample blocks. fail logs a labelled line once, warn
 * logs every call, and close decides the fate of the last partial block.
 */
#include <string>

#include "conversions.hpp"
#include "errors.hpp"
#include "source.hpp"

namespace skivra::audio_capture {

SourceFeed::SourceFeed(SourceId id, SampleStore& store, LogLine log)
    : id_(id), store_(store), log_(std::move(log)) {}

void SourceFeed::push(const StreamFormat& format, std::span<const std::byte> interleaved) {
  const auto mono = downmix(format.kind, format.channels, interleaved);
  append(resample_to_output_rate(mono, format.rate));
}

void SourceFeed::push_silence(const StreamFormat& format, std::size_t frames) {
  const std::vector<float> mono(frames, 0.0f);
  append(resample_to_output_rate(mono, format.rate));
}

void SourceFeed::append(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  // Sends whole blocks by offset and erases once at the end: 160 pending plus 480 new sends two
  // blocks and keeps none, while 100 plus 300 sends one and keeps 80.
  while (pending_.size() - offset >= kChunkSamples) {
    store_.append(id_, std::span(pending_).subspan(offset, kChunkSamples));
    offset += kChunkSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void SourceFeed::fail(std::string_view error) {
  if (failed_.exchange(true)) return;
  const auto label =
      id_ == SourceId::system ? text::kSystemCaptureError : text::kMicrophoneCaptureError;
  log_(std::string(text::kLogPrefix) + std::string(label) + std::string(error));
}

void SourceFeed::warn(std::string_view error) {
  std::string line(text::kLogPrefix);
  if (id_ == SourceId::microphone) line += text::kMicrophoneStreamError;
  log_(line + std::string(error));
}

void SourceFeed::close() {
  if (id_ == SourceId::system && !pending_.empty()) store_.append(id_, pending_);
  pending_.clear();
}

}  // namespace skivra::audio_capture
