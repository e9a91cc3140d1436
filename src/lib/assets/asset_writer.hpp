// Build-time side of the asset table: compresses files and packs them with a
// perfect-hash index into one blob that AssetTable::open accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace skivra::assets {

struct AssetFile {
  std::string key;  // URL path with a leading "/"
  std::string content;
};

struct PackOptions {
  int quality = 11;        // Brotli quality, 0..11
  unsigned jobs = 1;       // files compressed in parallel
  std::uint64_t seed = 0;  // start of the deterministic seed sequence for the index
};

std::expected<std::string, std::string> brotli_compress(std::string_view data, int quality);

// Same files and options give the same bytes, whatever order the files come in.
std::expected<std::vector<std::byte>, std::string> pack_assets(std::vector<AssetFile> files,
                                                               const PackOptions& options = {});

}  // namespace skivra::assets
