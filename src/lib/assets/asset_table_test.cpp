/*
 * Exercises AssetTable on blobs built by pack_assets: round trips, perfect-hash lookups with near
 * misses, the empty table, and refusal of truncated, extended or patched blobs. Damage cases write
 * little-endian values at header offsets, or into slot and order records located with layout_of
 * and slot_of, and expect the exact error constant that open or read returns. The flipped-byte
 * test asks less: any table that still opens must decode each entry to its recorded size or fail
 * cleanly.
 */
#include "lib/assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/assets/asset_errors.hpp"
#include "lib/assets/asset_format.hpp"
#include "lib/assets/asset_writer.hpp"

namespace skivra::assets {
namespace {

namespace fmt = format;

// Deterministic filler: byte i is the low 8 bits of mix64(seed + i), so the same n and seed always
// give the same string.
std::string pseudo_random_bytes(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(fmt::mix64(seed + i) & 0xff);
  return out;
}

// Covers markup, a 300-line script that compresses well, 70000 bytes of noise, an empty file, a
// UTF-8 key containing a space, and keys that share prefixes such as "/app/desktop.html" and
// "/app/desktop/_payload.json".
std::vector<AssetFile> sample_files() {
  std::string script;
  for (int i = 0; i < 300; ++i)
    script += "export const v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
  return {
      {"/index.html", "<!DOCTYPE html><title>root</title>"},
      {"/app/desktop.html", "<!DOCTYPE html><title>desktop</title>"},
      {"/de/app/desktop.html", "<!DOCTYPE html><title>Schreibtisch</title>"},
      {"/_nuxt/abc.js", script},
      {"/_nuxt/blob.bin", pseudo_random_bytes(70000, 7)},  // incompressible
      {"/empty.txt", ""},
      {"/notes/caf\xc3\xa9 menu.txt", "caf\xc3\xa9"},
      {"/app/desktop/_payload.json", "{\"a\":1}"},
  };
}

// The options are given positionally as quality, one job and seed 0. On failure the EXPECT records
// the error and an empty vector comes back, which open refuses like any other too-short blob.
std::vector<std::byte> pack_or_die(std::vector<AssetFile> files, int quality = 11) {
  auto blob = pack_assets(std::move(files), {quality, 1, 0});
  EXPECT_TRUE(blob.has_value()) << blob.error();
  return blob.value_or(std::vector<std::byte>{});
}

TEST(AssetTable, EveryEntryRoundTripsAndIteratesInKeyOrder) {
  const auto files = sample_files();
  const auto blob = pack_or_die(files);
  auto table = AssetTable::open(blob);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->size(), files.size());
  EXPECT_EQ(table->blob_size(), blob.size());

  for (const AssetFile& f : files) {
    const auto entry = table->find(f.key);
    ASSERT_TRUE(entry.has_value()) << f.key;
    EXPECT_EQ(entry->key, f.key);
    EXPECT_EQ(entry->raw_size, f.content.size());
    const auto content = table->read(f.key);
    ASSERT_TRUE(content.has_value()) << f.key << ": " << content.error();
    EXPECT_EQ(*content, f.content) << f.key;
  }
  std::vector<std::string> expected;
  for (const AssetFile& f : files) expected.push_back(f.key);
  std::ranges::sort(expected);
  std::vector<std::string> iterated;
  // The writer sorts files by key and records slots in that order, so iteration must match the
  // sorted key list rather than the hash order.
  for (const AssetEntry& e : *table) iterated.emplace_back(e.key);
  EXPECT_EQ(iterated, expected);
}

TEST(AssetTable, PerfectHashFindsEveryKeyAndRejectsNearMisses) {
  // Shaped like a generated site: hashed asset names, locale prefixes, payloads.
  std::vector<AssetFile> files;
  std::set<std::string> keys;
  for (int i = 0; i < 1500; ++i) {
    // The name is made of the decimal digits of mix64(i) modulo 100000007, giving 1500 hash-like
    // script names next to 1500 locale-prefixed pages.
    const std::string hex = std::to_string(fmt::mix64(static_cast<std::uint64_t>(i)) % 100000007);
    for (std::string key : {"/_nuxt/" + hex + ".js", "/de/page" + std::to_string(i) + ".html"}) {
      keys.insert(key);
      files.push_back({key, key});
    }
  }
  // Quality 0 keeps 3000 compressions cheap; this test is about the index, not about compression.
  const auto blob = pack_or_die(files, 0);
  auto table = AssetTable::open(blob);
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_EQ(table->size(), keys.size());

  // Each mutation yields a string close to a stored key; a mutation that happens to equal another
  // real key is skipped in the loop below.
  const std::vector<std::function<std::string(const std::string&)>> near_misses = {
      [](const std::string& k) { return k.substr(0, k.size() - 1); },  // prefix
      [](const std::string& k) { return k + "x"; },                    // suffix
      [](const std::string& k) { return k.substr(1); },                // no leading "/"
      [](const std::string& k) { return k + "/"; },
      [](const std::string& k) {  // one character changed, in the middle
        std::string m = k;
        // XOR with 0x01 flips the lowest bit of the middle character, so '5' (0x35) becomes '4'
        // (0x34).
        m[m.size() / 2] = static_cast<char>(m[m.size() / 2] ^ 0x01);
        return m;
      },
      [](const std::string& k) {  // last character changed
        std::string m = k;
        m.back() = static_cast<char>(m.back() + 1);
        return m;
      },
      [](const std::string& k) { return std::string(k).append(1, '\0'); },
  };
  for (const std::string& key : keys) {
    const auto entry = table->find(key);
    ASSERT_TRUE(entry.has_value()) << key;
    EXPECT_EQ(entry->key, key);
    for (const auto& miss : near_misses) {
      const std::string other = miss(key);
      if (keys.contains(other)) continue;
      EXPECT_FALSE(table->find(other).has_value()) << "'" << other << "' found for " << key;
    }
  }
  // "/index.html" is absent because this table holds only the generated keys; "" and "index.html"
  // probe an empty key and a key without the leading slash.
  for (const std::string_view absent : {"", "/", "index.html", "/index.html"}) {
    EXPECT_FALSE(table->find(absent).has_value()) << absent;
  }
}

TEST(AssetTable, EmptyTableOpensAndFindsNothing) {
  const auto blob = pack_or_die({});
  auto table = AssetTable::open(blob);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->size(), 0u);
  EXPECT_EQ(table->begin(), table->end());
  EXPECT_FALSE(table->find("/index.html").has_value());
  EXPECT_FALSE(table->find("").has_value());
  // A key with no slot makes read report kNotFound rather than a damage error.
  EXPECT_EQ(table->read("/index.html").error(), errors::kNotFound);
}

TEST(AssetTable, EveryTruncationAndExtensionIsRejected) {
  auto blob = pack_or_die(sample_files(), 1);
  // Every prefix, the empty span included, must be refused; the stored total size lets open detect
  // any shortening.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    EXPECT_FALSE(AssetTable::open(std::span(blob).first(n)).has_value()) << "length " << n;
  }
  // One extra byte disagrees with the stored total size, so the reason is kBadSize.
  blob.push_back(std::byte{0});
  EXPECT_EQ(AssetTable::open(blob).error(), errors::kBadSize);
}

// Byte offsets of each area, computed the same way pack_assets lays them out.
struct Layout {
  std::uint32_t entries;
  std::size_t buckets;  // offset of the bucket area
  std::size_t slots;
  std::size_t order;
  std::size_t keys;
};

Layout layout_of(const std::vector<std::byte>& blob) {
  // The entry count sits at header offset 12 and the bucket count at 16.
  const std::uint32_t n = fmt::load_u32(blob.data() + 12);
  const std::uint32_t b = fmt::load_u32(blob.data() + 16);
  Layout l{n, fmt::kHeaderSize, 0, 0, 0};
  l.slots = l.buckets + b * fmt::kBucketSize;
  l.order = l.slots + n * fmt::kSlotSize;
  // The order area is padded to a multiple of 8, so with 8 entries of kOrderItemSize bytes the key
  // area starts right after it only when that product is already a multiple of 8.
  l.keys = l.order + fmt::pad8(n * fmt::kOrderItemSize);
  return l;
}

// Offset of the slot record that holds `key`, read straight from the layout.
std::size_t slot_of(const std::vector<std::byte>& blob, std::string_view key) {
  const Layout l = layout_of(blob);
  for (std::uint32_t i = 0; i < l.entries; ++i) {
    const std::size_t slot = l.slots + i * fmt::kSlotSize;
    // A slot record starts with the key's u32 offset inside the key area, followed by its u32
    // length.
    const std::string_view stored(
        reinterpret_cast<const char*>(blob.data()) + l.keys + fmt::load_u32(blob.data() + slot),
        fmt::load_u32(blob.data() + slot + 4));
    if (stored == key) return slot;
  }
  ADD_FAILURE() << "no slot for " << key;
  return 0;
}

// Writes `value` as `width` little-endian bytes at `offset`, then expects open to fail with
// `error`.
struct Damage {
  const char* what;
  std::size_t offset;
  std::uint64_t value;
  std::size_t width;
  std::string_view error;
};

TEST(AssetTable, DamagedHeaderOrIndexIsRejectedWithItsReason) {
  const auto good = pack_or_die(sample_files(), 1);
  ASSERT_TRUE(AssetTable::open(good).has_value());
  const Layout l = layout_of(good);
  const std::size_t slot = slot_of(good, "/index.html");
  // Header layout as written by pack_assets: seed at 24, key area size at 32, data size at 40,
  // total size at 48.
  const std::uint64_t seed = fmt::load_u64(good.data() + 24);
  const std::uint64_t data_size = fmt::load_u64(good.data() + 40);

  // Shortening the key length to 3 turns the slot's key into "/in", which hashes to a different
  // slot, so the index check rather than the key check fails. Copying order item 1 over item 0
  // makes one slot appear twice.
  const std::vector<Damage> cases = {
      {"magic", 0, 'X', 1, errors::kBadMagic},
      {"version", 8, 2, 4, errors::kBadVersion},
      {"one entry more", 12, l.entries + 1, 4, errors::kBadSize},
      {"entries without buckets", 16, 0, 4, errors::kBadHeader},
      {"more buckets than entries", 16, l.entries + 1, 4, errors::kBadHeader},
      {"reserved", 20, 1, 4, errors::kBadHeader},
      {"seed", 24, seed ^ 1, 8, errors::kBadIndex},
      {"key area size", 32, 1 << 20, 8, errors::kBadSize},
      {"total size", 48, 12, 8, errors::kBadSize},
      {"displacement out of range", l.buckets + 4, l.entries, 4, errors::kBadIndex},
      {"key past the key area", slot, 1 << 20, 4, errors::kBadKey},
      {"empty key", slot + 4, 0, 4, errors::kBadKey},
      {"key moved to another slot", slot + 4, 3, 4, errors::kBadIndex},  // "/in"
      {"data past the data area", slot + 8, data_size, 8, errors::kBadSlot},
      {"data length past the data area", slot + 16, data_size + 1, 8, errors::kBadSlot},
      {"absurd decompressed size", slot + 24, fmt::kMaxEntrySize + 1, 8, errors::kBadSlot},
      {"order lists a slot twice", l.order, fmt::load_u32(good.data() + l.order + 4), 4,
       errors::kBadOrder},
      {"order names no slot", l.order, l.entries, 4, errors::kBadOrder},
  };
  for (const Damage& d : cases) {
    auto blob = good;
    fmt::store_le(blob.data() + d.offset, d.value, d.width);
    const auto table = AssetTable::open(blob);
    ASSERT_FALSE(table.has_value()) << d.what;
    EXPECT_EQ(table.error(), d.error) << d.what;
  }
  // Swapping the first two order items keeps each slot listed once but breaks ascending key order,
  // which open still refuses.
  auto swapped = good;  // keys listed out of order
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(l.order),
                   swapped.begin() + static_cast<std::ptrdiff_t>(l.order + 4),
                   swapped.begin() + static_cast<std::ptrdiff_t>(l.order + 4));
  EXPECT_EQ(AssetTable::open(swapped).error(), errors::kBadOrder);
}

TEST(AssetTable, EveryFlippedByteIsRejectedOrReadsSafely) {
  auto files = sample_files();
  // Dropping the 70000-byte file keeps one open per blob byte affordable.
  std::erase_if(files, [](const AssetFile& f) { return f.content.size() > 10000; });
  const auto good = pack_or_die(files, 1);
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto blob = good;
    blob[i] ^= std::byte{0xff};
    const auto table = AssetTable::open(blob);
    // Every header byte feeds a checked field, so any flip there must make open fail.
    if (i < fmt::kHeaderSize) {
      EXPECT_FALSE(table.has_value()) << "header byte " << i;
    }
    if (!table) continue;
    // Brotli carries no checksum, so damaged data may decode to other bytes;
    // what must hold is that nothing reads outside the blob and sizes are kept.
    for (const AssetEntry& e : *table) {
      const auto content = AssetTable::decompress(e);
      if (content) {
        EXPECT_EQ(content->size(), e.raw_size) << "byte " << i << " " << e.key;
      }
    }
  }
}

// Two files, so damage to "/a.txt" can be shown not to affect reading "/b.txt".
TEST(AssetTable, DamagedEntryDataFailsToRead) {
  const std::vector<AssetFile> files = {{"/a.txt", std::string(5000, 'a')},
                                        {"/b.txt", "bravo bravo bravo"}};
  const auto good = pack_or_die(files);
  const std::size_t slot_a = slot_of(good, "/a.txt");
  // A slot record holds the data offset at 8, the compressed length at 16 and the raw size at 24.
  const std::uint64_t raw_size = fmt::load_u64(good.data() + slot_a + 24);
  const std::uint64_t data_offset = fmt::load_u64(good.data() + slot_a + 8);
  const std::uint64_t data_length = fmt::load_u64(good.data() + slot_a + 16);
  ASSERT_EQ(raw_size, 5000u);

  struct Case {
    const char* what;
    std::size_t field;
    std::uint64_t value;
    std::string_view error;
  };
  // "/a.txt" sorts first, so its stream starts at data offset 0 with "/b.txt" after it; shifting
  // the start or dropping one byte stays inside the data area, so open accepts the blob and only
  // decompression catches the damage.
  const std::vector<Case> cases = {
      {"recorded size one larger", 24, raw_size + 1, errors::kSizeMismatch},
      {"recorded size one smaller", 24, raw_size - 1, errors::kSizeMismatch},
      {"stream cut short", 16, data_length - 1, errors::kCorruptEntry},
      {"stream starts late", 8, data_offset + 1, errors::kCorruptEntry},
  };
  for (const Case& c : cases) {
    auto blob = good;
    fmt::store_le(blob.data() + slot_a + c.field, c.value, 8);
    auto table = AssetTable::open(blob);
    ASSERT_TRUE(table.has_value()) << c.what << ": " << table.error();
    const auto content = table->read("/a.txt");
    ASSERT_FALSE(content.has_value()) << c.what;
    EXPECT_EQ(content.error(), c.error) << c.what;
    EXPECT_EQ(table->read("/b.txt").value_or(""), "bravo bravo bravo") << c.what;
  }
}

}  // namespace
}  // namespace skivra::assets
