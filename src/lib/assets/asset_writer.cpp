/*
 * Builds the blob that AssetTable::open reads. It sorts and validates the files, Brotli-compresses
 * them on up to 64 threads, and searches seeds for a hash-and-displace perfect hash over the keys.
 * It then writes the header, the per-bucket displacement pairs, the slot records, the key-order
 * list, the key bytes and the compressed data. Seeds come only from options.seed, so equal inputs
 * give equal bytes, and the offsets computed here must agree with the reader's.
 */
#include "lib/assets/asset_writer.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "lib/assets/asset_errors.hpp"
#include "lib/assets/asset_format.hpp"

namespace skivra::assets {
namespace {

namespace fmt = format;

// Number of seeds tried before giving up with kNoPerfectHash.
constexpr int kSeedAttempts = 64;
// Displacement tries per seed before giving up on it; far above what a table of
// a few thousand keys needs.
constexpr std::uint64_t kTriesPerSeed = std::uint64_t{1} << 26;

std::unexpected<std::string> fail(std::string_view text, std::string_view detail = {}) {
  return std::unexpected(std::string(text) + std::string(detail));
}

// Smallest window that holds the whole file: the same result as the largest
// window for our files, with far less encoder memory for small ones.
int window_bits_for(std::size_t size) {
  // Usable window is (1 << bits) - 16. For a 2000-byte file, 10 bits gives 1008, which is too
  // small, and 11 gives 2032, so 11 is used.
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

using Displacement = std::pair<std::uint32_t, std::uint32_t>;

// Hash and displace: buckets are placed largest first; each takes the first
// (d0, d1) that sends all its keys to distinct free slots.
std::optional<std::vector<Displacement>> displace(const std::vector<fmt::KeyPlace>& places,
                                                  std::uint32_t buckets, std::uint32_t slots,
                                                  std::vector<std::uint32_t>& slot_of) {
  // members[b] lists the indices of the keys that hash to bucket b.
  std::vector<std::vector<std::uint32_t>> members(buckets);
  for (std::uint32_t i = 0; i < places.size(); ++i) members[places[i].bucket].push_back(i);
  // Comparing pairs is quadratic per bucket, but buckets average about four keys.
  for (const auto& m : members) {
    for (std::size_t a = 0; a < m.size(); ++a) {
      for (std::size_t b = a + 1; b < m.size(); ++b) {
        // Same bucket and same (f1, f2): no displacement can separate them.
        if (places[m[a]].f1 == places[m[b]].f1 && places[m[a]].f2 == places[m[b]].f2) {
          return std::nullopt;
        }
      }
    }
  }
  // A stable sort keeps equally sized buckets in index order, so the search, and the output, are
  // deterministic.
  std::vector<std::uint32_t> order(buckets);
  for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return members[x].size() > members[y].size();
  });

  // Buckets with no keys keep (0, 0).
  std::vector<Displacement> result(buckets, {0, 0});
  std::vector<bool> taken(slots, false);
  std::vector<std::uint32_t> trial;
  std::uint64_t tries = 0;
  for (const std::uint32_t b : order) {
    const auto& m = members[b];
    if (m.empty()) continue;
    bool placed = false;
    // Pairs are tried row by row, up to slots squared per bucket; `tries` counts across all
    // buckets for this seed.
    for (std::uint32_t d0 = 0; d0 < slots && !placed; ++d0) {
      for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
        if (++tries > kTriesPerSeed) return std::nullopt;
        trial.clear();
        for (const std::uint32_t k : m) {
          const std::uint32_t s = fmt::displaced_slot(places[k], d0, d1, slots);
          // A slot clashes if an earlier bucket took it or another key of this bucket just chose
          // it; the break leaves trial shorter than m.
          if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) break;
          trial.push_back(s);
        }
        if (trial.size() != m.size()) continue;
        // Slots are committed only once every key in the bucket fits; slot_of is indexed by
        // position in the sorted file list.
        for (std::size_t i = 0; i < m.size(); ++i) {
          taken[trial[i]] = true;
          slot_of[m[i]] = trial[i];
        }
        result[b] = {d0, d1};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

std::expected<std::string, std::string> brotli_compress(std::string_view data, int quality) {
  // BrotliEncoderMaxCompressedSize returns 0 when the bound does not fit in size_t, hence the
  // empty check.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) return fail(errors::kCompressFailed, "input too large");
  // On input this is the buffer capacity; the encoder replaces it with the bytes actually written.
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(quality, window_bits_for(data.size()), BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                             &written, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail(errors::kCompressFailed, "encoder error");
  }
  out.resize(written);
  return out;
}

std::expected<std::vector<std::byte>, std::string> pack_assets(std::vector<AssetFile> files,
                                                               const PackOptions& options) {
  // Sorting first makes duplicates adjacent and makes the output independent of input order.
  std::sort(files.begin(), files.end(),
            [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
  // Caps the count so n * kSlotSize cannot exceed a u32.
  if (files.size() > std::numeric_limits<std::uint32_t>::max() / fmt::kSlotSize) {
    return fail(errors::kTooManyEntries);
  }
  std::uint64_t keys_size = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& key = files[i].key;
    // The offending key is appended to the error text, so "a.js" yields kInvalidKey followed by
    // "a.js", and an empty key yields kInvalidKey alone.
    if (key.empty() || key.front() != '/') return fail(errors::kInvalidKey, key);
    if (i > 0 && files[i - 1].key == key) return fail(errors::kDuplicateKey, key);
    if (files[i].content.size() > fmt::kMaxEntrySize) return fail(errors::kTooLarge, key);
    keys_size += key.size();
  }
  // Key offsets are stored as u32, so the key area must fit in one.
  if (keys_size > std::numeric_limits<std::uint32_t>::max()) return fail(errors::kTooManyEntries);

  // Compress in parallel; each worker takes the next file index.
  std::vector<std::expected<std::string, std::string>> packed(files.size());
  // Each post-increment hands an index to exactly one thread, so every slot of `packed` has a
  // single writer.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      packed[i] = brotli_compress(files[i].content, options.quality);
    }
  };
  {
    // The jthreads join when this scope ends, before `packed` is read. The calling thread counts
    // as one job, so jobs = 1 starts no thread.
    std::vector<std::jthread> workers;
    const unsigned jobs = std::clamp(options.jobs, 1u, 64u);
    for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
  }
  std::uint64_t data_size = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The first failure in key order is reported, with the file's key appended in parentheses.
    if (!packed[i]) return fail(packed[i].error(), " (" + files[i].key + ")");
    data_size += packed[i]->size();
  }

  const auto n = static_cast<std::uint32_t>(files.size());
  // About four keys per bucket: 8 files give 2 buckets and 9 give 3.
  const std::uint32_t buckets = n == 0 ? 0 : (n + 3) / 4;
  std::uint64_t seed = 0;
  std::vector<Displacement> displacement;
  std::vector<std::uint32_t> slot_of(n, 0);
  if (n > 0) {
    bool built = false;
    for (int attempt = 0; attempt < kSeedAttempts && !built; ++attempt) {
      // mix64(options.seed + attempt + 1) gives a fixed seed sequence, so the same options always
      // reach the same table.
      seed = fmt::mix64(options.seed + static_cast<std::uint64_t>(attempt) + 1);
      std::vector<fmt::KeyPlace> places;
      places.reserve(n);
      for (const AssetFile& f : files) places.push_back(fmt::key_place(f.key, seed, buckets, n));
      // A failed attempt may leave partial writes in slot_of; a successful one places every key
      // and so overwrites all of them.
      if (auto d = displace(places, buckets, n, slot_of)) {
        displacement = std::move(*d);
        built = true;
      }
    }
    if (!built) return fail(errors::kNoPerfectHash);
  }

  const std::uint64_t slot_offset = fmt::kHeaderSize + std::uint64_t{buckets} * fmt::kBucketSize;
  const std::uint64_t order_offset = slot_offset + std::uint64_t{n} * fmt::kSlotSize;
  const std::uint64_t key_offset = order_offset + fmt::pad8(std::uint64_t{n} * fmt::kOrderItemSize);
  const std::uint64_t data_offset = key_offset + fmt::pad8(keys_size);
  const std::uint64_t total = data_offset + data_size;

  // Zero-filled, so the padding and the reserved header word at 20 stay zero.
  std::vector<std::byte> blob(total, std::byte{0});
  std::byte* out = blob.data();
  std::memcpy(out, fmt::kMagic.data(), fmt::kMagic.size());
  fmt::store_le(out + 8, fmt::kFormatVersion, 4);
  fmt::store_le(out + 12, n, 4);
  fmt::store_le(out + 16, buckets, 4);
  fmt::store_le(out + 24, seed, 8);
  fmt::store_le(out + 32, keys_size, 8);
  fmt::store_le(out + 40, data_size, 8);
  fmt::store_le(out + 48, total, 8);
  for (std::uint32_t b = 0; b < buckets; ++b) {
    fmt::store_le(out + fmt::kHeaderSize + b * fmt::kBucketSize, displacement[b].first, 4);
    fmt::store_le(out + fmt::kHeaderSize + b * fmt::kBucketSize + 4, displacement[b].second, 4);
  }
  std::uint64_t key_at = 0;
  std::uint64_t data_at = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string& key = files[i].key;
    const std::string& data = *packed[i];
    // Slot records are placed by hash slot, while order item i holds the slot of the i-th key in
    // sorted order.
    std::byte* slot = out + slot_offset + std::uint64_t{slot_of[i]} * fmt::kSlotSize;
    // The key offset is relative to the key area and the data offset to the data area, not to the
    // blob start.
    fmt::store_le(slot, key_at, 4);
    fmt::store_le(slot + 4, key.size(), 4);
    fmt::store_le(slot + 8, data_at, 8);
    fmt::store_le(slot + 16, data.size(), 8);
    fmt::store_le(slot + 24, files[i].content.size(), 8);
    fmt::store_le(out + order_offset + std::uint64_t{i} * fmt::kOrderItemSize, slot_of[i], 4);
    std::memcpy(out + key_offset + key_at, key.data(), key.size());
    std::memcpy(out + data_offset + data_at, data.data(), data.size());
    key_at += key.size();
    data_at += data.size();
  }
  return blob;
}

}  // namespace skivra::assets
