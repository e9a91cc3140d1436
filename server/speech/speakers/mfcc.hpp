#pragma once
// Voice features: 13 mel-frequency cepstral coefficients per 25 ms frame,
// one frame every 10 ms, from 16 kHz mono samples. Plain arithmetic only,
// so the same samples always give the same features.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace skivra::server::speech::speakers {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameStep = 160;    // 10 ms
inline constexpr int kFrameLength = 400;  // 25 ms
inline constexpr int kCoefficients = 13;

using Features = std::array<double, kCoefficients>;

struct Frame {
  Features mfcc{};
  double log_energy = 0.0;  // natural log of the mean squared sample
};

// Frame i covers samples [i * kFrameStep, i * kFrameStep + kFrameLength).
// Input shorter than one frame gives none.
std::vector<Frame> frames_of(std::span<const std::int16_t> pcm16k);

// Subtracts the mean of the given features from each of them (cepstral mean
// normalisation), which removes a fixed channel colouring and keeps the
// later covariance sums well conditioned.
void normalise_mean(std::span<Features> features);

}  // namespace skivra::server::speech::speakers
