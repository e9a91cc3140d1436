#include "speech/hosted/pieces.hpp"

#include <algorithm>

namespace skivra::server::speech::hosted {
namespace {

constexpr std::size_t kWindow = 1600;  // 100 ms at 16 kHz

double energy(std::span<const std::int16_t> samples) {
  double sum = 0.0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return sum;
}

// The cut inside (first, first + max_samples]: the middle of the quietest
// window in the last fifth, or the limit itself when that fifth is shorter
// than a window.
std::size_t quiet_cut(std::span<const std::int16_t> pcm, std::size_t first,
                      std::size_t max_samples) {
  const std::size_t limit = first + max_samples;
  const std::size_t search_from = limit - max_samples / 5;
  if (max_samples / 5 < kWindow) return limit;
  std::size_t best = limit;
  double quietest = 0.0;
  for (std::size_t at = search_from; at + kWindow <= limit; at += kWindow / 2) {
    const double e = energy(pcm.subspan(at, kWindow));
    if (best == limit || e < quietest) {
      quietest = e;
      best = at + kWindow / 2;
    }
  }
  return best;
}

}  // namespace

std::vector<Piece> cut_pieces(std::span<const std::int16_t> pcm, std::size_t max_samples) {
  std::vector<Piece> pieces;
  max_samples = std::max<std::size_t>(max_samples, 1);
  std::size_t first = 0;
  while (pcm.size() - first > max_samples) {
    const std::size_t cut = quiet_cut(pcm, first, max_samples);
    pieces.push_back({first, cut - first});
    first = cut;
  }
  if (first < pcm.size()) pieces.push_back({first, pcm.size() - first});
  return pieces;
}

}  // namespace skivra::server::speech::hosted
