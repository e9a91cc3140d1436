#include "lib/assets/embedded_site.hpp"

extern "C" {
// Defined by embedded_site.S around the .incbin of the packed site.
extern const unsigned char skivra_site_blob_begin[];
extern const unsigned char skivra_site_blob_end[];
}

namespace skivra::assets {

std::span<const std::byte> embedded_site_blob() {
  return {reinterpret_cast<const std::byte*>(skivra_site_blob_begin),
          static_cast<std::size_t>(skivra_site_blob_end - skivra_site_blob_begin)};
}

}  // namespace skivra::assets
