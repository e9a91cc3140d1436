// The packed site's reader: a damaged or foreign blob must be refused by
// open(), and whatever open() accepts must be safe to look up and read.
#include <cstring>
#include <vector>

#include "check.hpp"
#include "lib/assets/asset_table.hpp"

using namespace skivra;

namespace {

// Decompressing entries that claim up to the format's 256 MiB would only
// slow the search down; the size checks are the same below this.
constexpr std::uint64_t kLargestRead = 1 << 20;

bool inside(std::span<const std::byte> part, std::span<const std::byte> whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so any read past the end is reported.
  std::vector<std::byte> blob(size);
  if (size > 0) std::memcpy(blob.data(), data, size);
  const auto table = assets::AssetTable::open(blob);
  if (!table) {
    FUZZ_CHECK(!table.error().empty());
    return 0;
  }
  FUZZ_CHECK(table->blob_size() == size);
  std::string previous;
  std::size_t count = 0;
  for (const assets::AssetEntry entry : *table) {
    FUZZ_CHECK(!entry.key.empty() && entry.key.front() == '/');
    FUZZ_CHECK(count == 0 || previous < entry.key);
    FUZZ_CHECK(inside(std::as_bytes(std::span(entry.key)), blob));
    FUZZ_CHECK(inside(entry.compressed, blob));
    const auto found = table->find(entry.key);
    FUZZ_CHECK(found && found->key.data() == entry.key.data() &&
               found->compressed.data() == entry.compressed.data() &&
               found->raw_size == entry.raw_size);
    if (entry.raw_size <= kLargestRead) {
      const auto content = table->read(entry.key);
      if (content) FUZZ_CHECK(content->size() == entry.raw_size);
    }
    previous = entry.key;
    ++count;
  }
  FUZZ_CHECK(count == table->size());
  FUZZ_CHECK(!table->find("/not-in-any-table\x01"));
  return 0;
}
