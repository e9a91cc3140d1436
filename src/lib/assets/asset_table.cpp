/*
 * Validates and reads a packed asset blob laid out as asset_format.hpp describes. open checks the
 * header and derives each section's offset from the counts and sizes. It then walks every bucket,
 * slot and order item, so that find and entry can read the blob without further bounds checks. The
 * table keeps pointers into the blob, which must stay alive and unchanged. find hashes a key to
 * one slot and confirms it by comparing the stored key; entry follows the order list for sorted
 * access; decompress inflates one Brotli stream to exactly its recorded size.
 */
#include "lib/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/assets/asset_errors.hpp"
#include "lib/assets/asset_format.hpp"

namespace skivra::assets {
namespace {

namespace fmt = format;

// Converts a fixed error text to the std::unexpected<std::string> that every expected return type
// here accepts.
std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// One 32-byte slot record, read field by field in on-disk order.
struct Slot {
  std::uint32_t key_offset;
  std::uint32_t key_length;
  std::uint64_t data_offset;
  std::uint64_t data_length;
  std::uint64_t raw_length;
};

// The caller must pass a slot below the entry count; nothing is checked here.
Slot load_slot(const std::byte* slot_area, std::uint32_t slot) {
  const std::byte* p = slot_area + std::size_t{slot} * fmt::kSlotSize;
  return {fmt::load_u32(p), fmt::load_u32(p + 4), fmt::load_u64(p + 8), fmt::load_u64(p + 16),
          fmt::load_u64(p + 24)};
}

// The view is not NUL-terminated; it relies on open having kept offset plus length inside the key
// area.
std::string_view key_at(const std::byte* key_area, const Slot& slot) {
  return {reinterpret_cast<const char*>(key_area) + slot.key_offset, slot.key_length};
}

}  // namespace

std::expected<AssetTable, std::string> AssetTable::open(std::span<const std::byte> blob) {
  // Checked first, so the fixed-offset header reads below stay inside the blob.
  if (blob.size() < fmt::kHeaderSize) return fail(errors::kTruncated);
  const std::byte* base = blob.data();
  if (std::memcmp(base, fmt::kMagic.data(), fmt::kMagic.size()) != 0) {
    return fail(errors::kBadMagic);
  }
  if (fmt::load_u32(base + 8) != fmt::kFormatVersion) return fail(errors::kBadVersion);

  const std::uint32_t entries = fmt::load_u32(base + 12);
  const std::uint32_t buckets = fmt::load_u32(base + 16);
  const std::uint32_t reserved = fmt::load_u32(base + 20);
  const std::uint64_t seed = fmt::load_u64(base + 24);
  const std::uint64_t keys_size = fmt::load_u64(base + 32);
  const std::uint64_t data_size = fmt::load_u64(base + 40);
  const std::uint64_t total_size = fmt::load_u64(base + 48);
  // An empty table has neither buckets nor slots. A non-empty one needs at least one bucket and no
  // more buckets than entries.
  if (reserved != 0 || (entries == 0) != (buckets == 0) || buckets > entries) {
    return fail(errors::kBadHeader);
  }
  // Capping both area sizes at the blob size here is what keeps the offset sums below far from
  // 2^64.
  if (total_size != blob.size() || keys_size > total_size || data_size > total_size) {
    return fail(errors::kBadSize);
  }
  // Entry and bucket counts are 32-bit and both areas are bounded by the blob,
  // so none of these sums can overflow 64 bits.
  const std::uint64_t bucket_offset = fmt::kHeaderSize;
  const std::uint64_t slot_offset = bucket_offset + std::uint64_t{buckets} * fmt::kBucketSize;
  const std::uint64_t order_offset = slot_offset + std::uint64_t{entries} * fmt::kSlotSize;
  const std::uint64_t key_offset =
      order_offset + fmt::pad8(std::uint64_t{entries} * fmt::kOrderItemSize);
  const std::uint64_t data_offset = key_offset + fmt::pad8(keys_size);
  // Example: one entry, one bucket, an 11-byte key. Buckets take 56..64, the slot 64..96, the
  // order item 96..100 padded to 104, and the key 104..115 padded to 120. The data area therefore
  // starts at 120, and the total must be 120 + data_size.
  if (data_offset + data_size != total_size) return fail(errors::kBadSize);

  AssetTable table;
  table.blob_ = blob;
  table.entries_ = entries;
  table.buckets_ = buckets;
  table.seed_ = seed;
  table.bucket_area_ = base + bucket_offset;
  table.slot_area_ = base + slot_offset;
  table.order_area_ = base + order_offset;
  table.key_area_ = base + key_offset;
  table.data_area_ = base + data_offset;

  // Both displacement words of every bucket must be below the entry count.
  for (std::uint32_t b = 0; b < buckets; ++b) {
    const std::byte* p = table.bucket_area_ + std::size_t{b} * fmt::kBucketSize;
    if (fmt::load_u32(p) >= entries || fmt::load_u32(p + 4) >= entries) {
      return fail(errors::kBadIndex);
    }
  }
  for (std::uint32_t s = 0; s < entries; ++s) {
    const Slot slot = load_slot(table.slot_area_, s);
    // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap. Refusing empty keys
    // also makes key.front() below well-defined.
    if (std::uint64_t{slot.key_offset} + slot.key_length > keys_size || slot.key_length == 0) {
      return fail(errors::kBadKey);
    }
    const std::string_view key = key_at(table.key_area_, slot);
    if (key.front() != '/') return fail(errors::kBadKey);
    // Written as a subtraction so it cannot overflow; the first test guarantees data_offset <=
    // data_size, so the subtraction is never negative.
    if (slot.data_offset > data_size || slot.data_length > data_size - slot.data_offset ||
        slot.raw_length > fmt::kMaxEntrySize) {
      return fail(errors::kBadSlot);
    }
    // Every key must sit where the index sends it; this also rules out a key
    // stored twice, since both copies would hash to the same slot.
    const fmt::KeyPlace place = fmt::key_place(key, seed, buckets, entries);
    const std::byte* d = table.bucket_area_ + std::size_t{place.bucket} * fmt::kBucketSize;
    if (fmt::displaced_slot(place, fmt::load_u32(d), fmt::load_u32(d + 4), entries) != s) {
      return fail(errors::kBadIndex);
    }
  }
  // With N order items and no slot listed twice, every slot appears exactly once.
  std::vector<bool> listed(entries, false);
  std::string_view previous;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t s = fmt::load_u32(table.order_area_ + std::size_t{i} * 4);
    if (s >= entries || listed[s]) return fail(errors::kBadOrder);
    listed[s] = true;
    const std::string_view key = key_at(table.key_area_, load_slot(table.slot_area_, s));
    // Strict less-than in byte order, so equal neighbours are refused as well.
    if (i > 0 && !(previous < key)) return fail(errors::kBadOrder);
    previous = key;
  }
  return table;
}

AssetEntry AssetTable::slot_entry(std::uint32_t slot) const {
  const Slot s = load_slot(slot_area_, slot);
  // The data range was checked against the data area in open, so no check is needed here.
  return {key_at(key_area_, s), {data_area_ + s.data_offset, s.data_length}, s.raw_length};
}

// i is a position in ascending key order and must be below the entry count; it is not checked.
AssetEntry AssetTable::entry(std::size_t i) const {
  return slot_entry(fmt::load_u32(order_area_ + i * fmt::kOrderItemSize));
}

std::optional<AssetEntry> AssetTable::find(std::string_view key) const {
  // Without this guard, key_place would take a remainder by zero buckets and slots.
  if (entries_ == 0) return std::nullopt;
  const fmt::KeyPlace place = fmt::key_place(key, seed_, buckets_, entries_);
  const std::byte* d = bucket_area_ + std::size_t{place.bucket} * fmt::kBucketSize;
  const std::uint32_t slot =
      fmt::displaced_slot(place, fmt::load_u32(d), fmt::load_u32(d + 4), entries_);
  AssetEntry found = slot_entry(slot);
  // Every key, stored or not, lands on some slot, so this comparison alone rejects absent keys.
  if (found.key != key) return std::nullopt;
  return found;
}

std::expected<std::string, std::string> AssetTable::read(std::string_view key) const {
  const std::optional<AssetEntry> found = find(key);
  if (!found) return fail(errors::kNotFound);
  return decompress(*found);
}

// Static, because it needs only the entry's own bytes and recorded size, not the table.
std::expected<std::string, std::string> AssetTable::decompress(const AssetEntry& entry) {
  struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail(errors::kDecoderUnavailable);

  std::string out;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
  std::size_t in_left = entry.compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(entry.compressed.data());
  // The string is sized once to the recorded size, and the decoder writes straight into it. The
  // lambda returns the bytes actually produced, so a stream that decodes to 400 bytes against a
  // recorded 401 leaves out.size() at 400.
  out.resize_and_overwrite(entry.raw_size, [&](char* buffer, std::size_t n) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t out_left = n;
    result = BrotliDecoderDecompressStream(decoder.get(), &in_left, &next_in, &out_left, &next_out,
                                           nullptr);
    return n - out_left;
  });
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() == entry.raw_size) {
    // With the buffer exactly full the decoder may stop before it has read the
    // end of the stream; one spare byte tells "finished" from "longer than recorded".
    std::uint8_t spare = 0;
    std::uint8_t* next_out = &spare;
    std::size_t out_left = 1;
    result = BrotliDecoderDecompressStream(decoder.get(), &in_left, &next_in, &out_left, &next_out,
                                           nullptr);
    // A byte came out, so the stream holds more than raw_size bytes.
    if (out_left == 0) return fail(errors::kSizeMismatch);
  }
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Bytes after the end of the stream mean the entry was not written by us.
      if (in_left != 0) return fail(errors::kCorruptEntry);
      // The stream ended early, with fewer bytes than recorded.
      if (out.size() != entry.raw_size) return fail(errors::kSizeMismatch);
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return fail(errors::kSizeMismatch);
    // A truncated stream, which still needs input, and a decoder error both land here.
    default:
      return fail(errors::kCorruptEntry);
  }
}

}  // namespace skivra::assets
