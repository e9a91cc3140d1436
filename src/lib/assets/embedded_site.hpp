// The packed site linked into the executable (target skivra_site).
#pragma once

#include <cstddef>
#include <span>

namespace skivra::assets {

// The whole blob, valid for the life of the process; open it with AssetTable::open.
std::span<const std::byte> embedded_site_blob();

}  // namespace skivra::assets
