// Binary layout of the packed site, shared by the writer (build time) and the
// reader (run time). All integers are little-endian; every section starts on
// an 8-byte boundary relative to the blob start.
//
//   header   56 bytes
//     0  char[8] magic "SKVASSET"
//     8  u32     format version (kFormatVersion)
//    12  u32     entry count N (also the number of slots: the hash is minimal)
//    16  u32     bucket count B (0 only when N is 0)
//    20  u32     reserved, 0
//    24  u64     hash seed
//    32  u64     size of the key area
//    40  u64     size of the data area
//    48  u64     size of the whole blob
//   buckets  B x { u32 d0, u32 d1 }            displacement of each bucket
//   slots    N x { u32 key_offset, u32 key_length,
//                  u64 data_offset, u64 data_length, u64 raw_length }
//   order    N x u32 slot index, keys in ascending byte order; padded to 8
//   keys     concatenated keys (offsets relative to the key area)
//   data     concatenated Brotli streams (offsets relative to the data area)
//
// Lookup (hash and displace): h = key_hash(key, seed), g = mix64(h ^ kSecondHashSalt);
// bucket = (h >> 32) % B, f1 = (h & 0xffffffff) % N, f2 = (g & 0xffffffff) % N,
// slot = (f1 + d0 * f2 + d1) % N. The slot's stored key is compared with the
// requested one, so a key that is not in the table is never answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace skivra::assets::format {

inline constexpr std::array<char, 8> kMagic{'S', 'K', 'V', 'A', 'S', 'S', 'E', 'T'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderSize = 56;
inline constexpr std::size_t kBucketSize = 8;
inline constexpr std::size_t kSlotSize = 32;
inline constexpr std::size_t kOrderItemSize = 4;
inline constexpr std::uint64_t kSecondHashSalt = 0x6a09e667f3bcc909ULL;
// A single file larger than this is treated as corruption, so a damaged
// length can never make the reader allocate without bound.
inline constexpr std::uint64_t kMaxEntrySize = 256ULL << 20;

inline constexpr std::uint64_t pad8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

inline std::uint64_t load_le(const std::byte* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    v |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(p[i])) << (8 * i);
  }
  return v;
}
inline std::uint32_t load_u32(const std::byte* p) {
  return static_cast<std::uint32_t>(load_le(p, 4));
}
inline std::uint64_t load_u64(const std::byte* p) { return load_le(p, 8); }

inline void store_le(std::byte* p, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    p[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
  }
}

inline constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// 64-bit keyed hash: eight bytes at a time through a full mixing round, the
// length folded in first so keys that differ only by trailing zero bytes differ.
inline std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const std::byte*>(key.data());
  std::uint64_t h = mix64(seed ^ (key.size() * 0x9e3779b97f4a7c15ULL));
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) h = mix64(h ^ load_u64(p + i));
  if (i < key.size()) h = mix64(h ^ load_le(p + i, key.size() - i) ^ 0xff00000000000000ULL);
  return h;
}

// Where the hash places a key, before the bucket's displacement is applied.
struct KeyPlace {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline KeyPlace key_place(std::string_view key, std::uint64_t seed, std::uint32_t buckets,
                          std::uint32_t slots) {
  const std::uint64_t h = key_hash(key, seed);
  const std::uint64_t g = mix64(h ^ kSecondHashSalt);
  return {static_cast<std::uint32_t>((h >> 32) % buckets),
          static_cast<std::uint32_t>((h & 0xffffffffULL) % slots),
          static_cast<std::uint32_t>((g & 0xffffffffULL) % slots)};
}

inline std::uint32_t displaced_slot(const KeyPlace& place, std::uint32_t d0, std::uint32_t d1,
                                    std::uint32_t slots) {
  const std::uint64_t n = slots;
  return static_cast<std::uint32_t>((place.f1 + (std::uint64_t{d0} * place.f2) % n + d1) % n);
}

}  // namespace skivra::assets::format
