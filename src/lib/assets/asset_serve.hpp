// How a request path becomes an answer from the asset table. Shared by the
// desktop scheme handler and the HTTP server so both resolve paths alike.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "lib/assets/asset_table.hpp"

namespace skivra::assets {

// Longest request path (without query and fragment) that is looked up at all;
// no asset key comes near it.
inline constexpr std::size_t kMaxRequestPath = 2048;

struct ServedAsset {
  int status = 0;
  std::string mime;
  std::string body;
  std::string key;  // the table entry that answered; empty for errors
};

// `raw_path` is the request target's path, possibly with query and fragment.
// `navigation` is true for requests that accept text/html (page loads): only
// those fall back to the root page; a missing script or JSON file is a 404.
ServedAsset serve(const AssetTable& table, std::string_view raw_path, bool navigation);

// The same rule without decompressing: the entry that answers `raw_path`, or
// the refusal serve() would give. For callers that can send the stored
// Brotli bytes as they are.
std::expected<AssetEntry, ServedAsset> resolve(const AssetTable& table, std::string_view raw_path,
                                               bool navigation);
// An entry's answer with its bytes decompressed.
ServedAsset serve_entry(const AssetEntry& entry);

// Content type by the key's extension (case-insensitive); text types carry
// "; charset=utf-8"; unknown extensions are application/octet-stream.
std::string_view mime_type(std::string_view key);

}  // namespace skivra::assets
