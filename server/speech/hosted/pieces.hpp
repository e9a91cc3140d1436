#pragma once
// Long recordings go to the service in pieces small enough for its upload
// limit, cut where it is quietest so that no word is cut in two.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace skivra::server::speech::hosted {

struct Piece {
  std::size_t first = 0;  // sample index
  std::size_t count = 0;
};

// Consecutive pieces covering all of `pcm`, none longer than `max_samples`.
// Each cut lies at the quietest 100 ms in the last fifth of the piece.
std::vector<Piece> cut_pieces(std::span<const std::int16_t> pcm, std::size_t max_samples);

}  // namespace skivra::server::speech::hosted
