/*
 * Computes per-frame MFCCs: each frame is pre-emphasised, Hamming-windowed and zero-padded into a
 * 512-point FFT. Its power spectrum is pooled by 26 mel triangles, logged, and turned into 13
 * cepstral coefficients by a cosine transform. The window, filters and cosine table are built once
 * in a function-local static shared by every frame, and frames_of reuses one spectrum buffer
 * across frames.
 */
#include "speech/speakers/mfcc.hpp"

#include <cmath>
#include <complex>
#include <numbers>

namespace skivra::server::speech::speakers {
namespace {

// The next power of two above the 400-sample frame; the extra 112 slots stay zero.
constexpr int kFftSize = 512;
constexpr int kMelBands = 26;
constexpr double kPreEmphasis = 0.97;
constexpr double kLowHz = 20.0;
constexpr double kHighHz = kSampleRate / 2.0;

// In-place iterative radix-2 transform; `values.size()` is a power of two.
void fft(std::vector<std::complex<double>>& values) {
  const std::size_t n = values.size();
  // Bit-reversal permutation: j tracks the bit-reversed i through a reversed-order increment, and
  // the i < j test swaps each pair once.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1U;
    for (; (j & bit) != 0; bit >>= 1U) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  // Butterflies of doubling length; twiddle steps through e^(−2πik/length) for k below length/2.
  for (std::size_t length = 2; length <= n; length <<= 1U) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t start = 0; start < n; start += length) {
      std::complex<double> twiddle(1.0, 0.0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const auto even = values[start + k];
        const auto odd = values[start + k + length / 2] * twiddle;
        values[start + k] = even + odd;
        values[start + k + length / 2] = even - odd;
        twiddle *= step;
      }
    }
  }
}

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Triangular filters on the power spectrum's bins, evenly spaced in mel.
struct MelBank {
  std::array<std::vector<double>, kMelBands> weights;

  // 26 bands need 28 edges, evenly spaced in mel from 20 Hz to 8000 Hz and turned into fractional
  // bins (8000 Hz → 8000·512/16000 = 256); band b rises from edge b to b+1 and falls to b+2.
  MelBank() {
    constexpr int bins = kFftSize / 2 + 1;
    std::array<double, kMelBands + 2> edges{};
    const double low = hz_to_mel(kLowHz);
    const double high = hz_to_mel(kHighHz);
    for (int i = 0; i < kMelBands + 2; ++i) {
      const double hz = mel_to_hz(low + (high - low) * i / (kMelBands + 1));
      edges[i] = hz * kFftSize / kSampleRate;  // as a fractional bin
    }
    for (int band = 0; band < kMelBands; ++band) {
      auto& row = weights[band];
      row.assign(bins, 0.0);
      for (int bin = 0; bin < bins; ++bin) {
        const double rise = (bin - edges[band]) / (edges[band + 1] - edges[band]);
        const double fall = (edges[band + 2] - bin) / (edges[band + 2] - edges[band + 1]);
        // The minimum of rise and fall, clamped at 0, peaks at 1 on the middle edge and is zero
        // outside the two neighbours.
        row[bin] = std::max(0.0, std::min(rise, fall));
      }
    }
  }
};

struct Tables {
  std::array<double, kFrameLength> hamming{};
  std::array<std::array<double, kMelBands>, kCoefficients> dct{};
  MelBank mel;

  Tables() {
    for (int i = 0; i < kFrameLength; ++i) {
      // Symmetric Hamming window over the 400 samples of a frame.
      hamming[i] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kFrameLength - 1));
    }
    for (int k = 0; k < kCoefficients; ++k) {
      for (int band = 0; band < kMelBands; ++band) {
        // DCT-II basis without a scaling factor; coefficient 0 weighs every log band by 1.
        dct[k][band] = std::cos(std::numbers::pi * k * (band + 0.5) / kMelBands);
      }
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

Frame frame_at(std::span<const std::int16_t> pcm, std::size_t first,
               std::vector<std::complex<double>>& spectrum) {
  const Tables& t = tables();
  Frame frame;
  double energy = 0.0;
  spectrum.assign(kFftSize, {});
  for (int i = 0; i < kFrameLength; ++i) {
    const double sample = pcm[first + i];
    // Pre-emphasis reaches one sample before the frame; the very first sample of the audio is its
    // own predecessor and keeps 0.03 of its value.
    const double previous = first + i > 0 ? pcm[first + i - 1] : sample;
    // Energy comes from the raw samples, before pre-emphasis and the window.
    energy += sample * sample;
    spectrum[i] = (sample - kPreEmphasis * previous) * t.hamming[i];
  }
  // The 1e-10 keeps the log finite on digital silence, here and for the mel bands.
  frame.log_energy = std::log(energy / kFrameLength + 1e-10);
  fft(spectrum);
  std::array<double, kMelBands> log_mel{};
  for (int band = 0; band < kMelBands; ++band) {
    double sum = 0.0;
    for (int bin = 0; bin <= kFftSize / 2; ++bin)
      sum += t.mel.weights[band][bin] * std::norm(spectrum[bin]);
    log_mel[band] = std::log(sum + 1e-10);
  }
  for (int k = 0; k < kCoefficients; ++k) {
    double sum = 0.0;
    for (int band = 0; band < kMelBands; ++band) sum += t.dct[k][band] * log_mel[band];
    frame.mfcc[k] = sum;
  }
  return frame;
}

}  // namespace

std::vector<Frame> frames_of(std::span<const std::int16_t> pcm16k) {
  std::vector<Frame> frames;
  if (pcm16k.size() < kFrameLength) return frames;
  // Full frames only: 16000 samples give (16000 − 400) / 160 + 1 = 97 + 1 = 98 frames, the half
  // frame left over is dropped.
  const std::size_t count = (pcm16k.size() - kFrameLength) / kFrameStep + 1;
  frames.reserve(count);
  std::vector<std::complex<double>> spectrum;
  for (std::size_t i = 0; i < count; ++i)
    frames.push_back(frame_at(pcm16k, i * kFrameStep, spectrum));
  return frames;
}

void normalise_mean(std::span<Features> features) {
  // Empty input is left alone; a single vector minus its own mean becomes all zeros.
  if (features.empty()) return;
  Features mean{};
  for (const auto& f : features) {
    for (int k = 0; k < kCoefficients; ++k) mean[k] += f[k];
  }
  for (auto& m : mean) m /= static_cast<double>(features.size());
  for (auto& f : features) {
    for (int k = 0; k < kCoefficients; ++k) f[k] -= mean[k];
  }
}

}  // namespace skivra::server::speech::speakers
