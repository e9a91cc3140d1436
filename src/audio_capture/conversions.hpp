// Turning whatever a device delivers into 16 kHz mono floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format.hpp"

namespace skivra::audio_capture {

// Mean of the channels of each whole frame. Signed 16-bit values are divided by
// 32768, unsigned ones divided by 32768 minus 1.0; floats are taken as they are
// except NaN, which becomes 0.0 so it cannot poison loudness or encoding.
// Bytes are native order and need not be aligned; a trailing partial frame is
// ignored, and zero channels give nothing.
std::vector<float> downmix(SampleKind kind, std::uint16_t channels,
                           std::span<const std::byte> interleaved);

// Linear interpolation to kOutputRate for one buffer on its own (no state is
// carried across buffers). A rate of zero gives nothing.
std::vector<float> resample_to_output_rate(std::span<const float> input, std::uint32_t rate);

}  // namespace skivra::audio_capture
