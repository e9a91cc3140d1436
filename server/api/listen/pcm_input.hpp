#pragma once
// Turns the client's little-endian 16-bit PCM (any rate from 8 to 48 kHz,
// interleaved channels) into the engine's 16 kHz mono. Messages may split a
// sample or a frame anywhere: the remainder waits for the next message, and
// the resampler carries its position across messages so that pieces
// resample exactly as the whole would.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace skivra::server::api::listen {

class PcmInput {
 public:
  PcmInput(int sample_rate, int channels);

  // The engine's samples for `bytes`, which follow the bytes of earlier calls.
  std::vector<std::int16_t> take(std::span<const std::byte> bytes);

 private:
  std::vector<std::int16_t> mix(std::span<const std::byte> bytes);
  std::vector<std::int16_t> resample(std::span<const std::int16_t> mono);

  const int sample_rate_;
  const int channels_;
  std::vector<std::byte> partial_;  // the start of a frame cut by a message
  std::vector<std::int16_t> held_;  // mono input not yet fully used by the resampler
  // Output sample k lies at input sample k × rate / 16000; whole numbers
  // keep that exact however the input is cut.
  std::int64_t next_output_ = 0;
  std::int64_t dropped_ = 0;  // input samples already let go of held_
};

}  // namespace skivra::server::api::listen
