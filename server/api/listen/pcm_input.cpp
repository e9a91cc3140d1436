/*
 * Converts the client's interleaved little-endian 16-bit PCM into mono samples at
 * speech::kSampleRate. take() runs mix(), which averages the channels of each whole frame and
 * keeps the bytes of a cut frame in partial_. It then calls resample() only when the input rate
 * differs. resample() keeps the mono input it still needs in held_ and counts output samples in
 * next_output_, while dropped_ turns absolute input positions into indices into held_. A PcmInput
 * must therefore be given one connection's bytes in their order.
 */
#include "api/listen/pcm_input.hpp"

#include <algorithm>
#include <cmath>

#include "speech/engine.hpp"

namespace skivra::server::api::listen {
namespace {

constexpr std::size_t kBytesPerSample = 2;

// Both bytes are widened unsigned, so the high byte's shift never meets a sign bit; the final cast
// reinterprets the 16 bits as a signed sample.
std::int16_t little_endian_sample(const std::byte* at) {
  const auto low = static_cast<std::uint16_t>(at[0]);
  const auto high = static_cast<std::uint16_t>(at[1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace

PcmInput::PcmInput(int sample_rate, int channels)
    : sample_rate_(sample_rate), channels_(channels) {}

std::vector<std::int16_t> PcmInput::take(std::span<const std::byte> bytes) {
  const auto mono = mix(bytes);
  // At the engine's own rate the mixed samples pass through, and held_ and next_output_ stay
  // untouched.
  if (sample_rate_ == speech::kSampleRate) return mono;
  return resample(mono);
}

// Channels are averaged: a stereo meeting has voices on both sides.
std::vector<std::int16_t> PcmInput::mix(std::span<const std::byte> bytes) {
  const std::size_t frame_bytes = kBytesPerSample * static_cast<std::size_t>(channels_);
  partial_.insert(partial_.end(), bytes.begin(), bytes.end());
  // Only whole frames are used: with 2 channels, a 10-byte buffer gives 2 frames and leaves 2
  // bytes in partial_ for the next call.
  const std::size_t frames = partial_.size() / frame_bytes;
  std::vector<std::int16_t> mono(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const std::byte* at = partial_.data() + frame * frame_bytes;
    int sum = 0;
    for (int channel = 0; channel < channels_; ++channel) {
      sum += little_endian_sample(at + static_cast<std::size_t>(channel) * kBytesPerSample);
    }
    mono[frame] = static_cast<std::int16_t>(sum / channels_);
  }
  partial_.erase(partial_.begin(),
                 partial_.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
  return mono;
}

// Linear interpolation between the two input samples around each output
// instant; enough for speech, which the engine band-limits again.
std::vector<std::int16_t> PcmInput::resample(std::span<const std::int16_t> mono) {
  held_.insert(held_.end(), mono.begin(), mono.end());
  std::vector<std::int16_t> out;
  while (true) {
    const std::int64_t scaled = next_output_ * sample_rate_;  // in 1/16000 of an input sample
    // With 8 kHz input, output 3 gives scaled 24000, so index 1 and fraction 0.5, which is the
    // mean of input samples 1 and 2.
    const auto index = static_cast<std::size_t>(scaled / speech::kSampleRate - dropped_);
    // The right-hand neighbour must already be held, even when fraction is 0, so the last output
    // waits for the next message.
    if (index + 1 >= held_.size()) break;
    const double fraction = static_cast<double>(scaled % speech::kSampleRate) / speech::kSampleRate;
    const double value = held_[index] * (1 - fraction) + held_[index + 1] * fraction;
    out.push_back(static_cast<std::int16_t>(std::lround(value)));
    ++next_output_;
  }
  // Input before the next output's left sample is never read again: at 8 kHz, after four outputs
  // that is 2 samples, and they are erased and added to dropped_.
  const auto used = std::min(
      static_cast<std::size_t>(next_output_ * sample_rate_ / speech::kSampleRate - dropped_),
      held_.size());
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
  dropped_ += static_cast<std::int64_t>(used);
  return out;
}

}  // namespace skivra::server::api::listen
