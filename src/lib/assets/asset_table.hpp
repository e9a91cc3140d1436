// Read-only view over a packed site: a perfect-hash index from URL path
// ("/index.html", "/_nuxt/abc.js") to the file's Brotli-compressed bytes.
// The view does not own the blob; the embedded blob lives for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace skivra::assets {

struct AssetEntry {
  std::string_view key;
  std::span<const std::byte> compressed;
  std::uint64_t raw_size = 0;
};

class AssetTable {
 public:
  // Checks the whole blob once (header, bounds of every entry, that every key
  // sits where the index puts it); afterwards lookups trust it.
  static std::expected<AssetTable, std::string> open(std::span<const std::byte> blob);

  // Constant time: one hash, one slot, one key comparison.
  std::optional<AssetEntry> find(std::string_view key) const;
  // Looks the key up and decompresses it.
  std::expected<std::string, std::string> read(std::string_view key) const;
  static std::expected<std::string, std::string> decompress(const AssetEntry& entry);

  std::size_t size() const { return entries_; }
  std::size_t blob_size() const { return blob_.size(); }

  // Entries in ascending key order.
  AssetEntry entry(std::size_t i) const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = AssetEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = AssetEntry;

    Iterator() = default;
    AssetEntry operator*() const { return table_->entry(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class AssetTable;
    Iterator(const AssetTable* table, std::size_t index) : table_(table), index_(index) {}
    const AssetTable* table_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, entries_); }

 private:
  AssetTable() = default;
  AssetEntry slot_entry(std::uint32_t slot) const;

  std::span<const std::byte> blob_;
  std::uint32_t entries_ = 0;
  std::uint32_t buckets_ = 0;
  std::uint64_t seed_ = 0;
  const std::byte* bucket_area_ = nullptr;
  const std::byte* slot_area_ = nullptr;
  const std::byte* order_area_ = nullptr;
  const std::byte* key_area_ = nullptr;
  const std::byte* data_area_ = nullptr;
};

}  // namespace skivra::assets
