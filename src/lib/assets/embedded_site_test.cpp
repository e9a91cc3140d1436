/*
 * Checks the blob linked into the executable against the site directory given by
 * SKIVRA_EMBEDDED_SITE_DIR: it must open, hold the same key set that site_files finds on disk, and
 * decompress each entry to that file's bytes.
 */
#include "lib/assets/embedded_site.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "lib/assets/asset_table.hpp"
#include "lib/assets/site_files.hpp"

namespace skivra::assets {
namespace {

std::string slurp(const std::filesystem::path& path) {
  // An unreadable source turns into "<unreadable>", so the comparison fails instead of the test
  // stopping.
  return read_whole_file(path).value_or("<unreadable>");
}

// The linked blob must be exactly the site it was packed from: same file set,
// same bytes after decompression.
TEST(EmbeddedSite, HoldsEveryFileOfTheSiteItWasBuiltFrom) {
  const auto blob = embedded_site_blob();
  ASSERT_FALSE(blob.empty());
  // The blob's start must be aligned to 16 bytes.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blob.data()) % 16, 0u);
  const auto table = AssetTable::open(blob);
  ASSERT_TRUE(table.has_value()) << table.error();

  const auto files = site_files(SKIVRA_EMBEDDED_SITE_DIR);
  ASSERT_TRUE(files.has_value()) << files.error();
  std::set<std::string> on_disk;
  for (const auto& [key, path] : *files) on_disk.insert(key);
  std::set<std::string> packed;
  for (const AssetEntry& entry : *table) {
    packed.emplace(entry.key);
    const auto content = AssetTable::decompress(entry);
    ASSERT_TRUE(content.has_value()) << entry.key << ": " << content.error();
    const auto source = files->find(std::string(entry.key));
    // Keys with no file on disk skip the byte check; the set comparison below still reports them.
    if (source != files->end()) {
      EXPECT_EQ(*content, slurp(source->second)) << entry.key;
    }
  }
  EXPECT_EQ(packed, on_disk);
  EXPECT_TRUE(table->find("/index.html").has_value());
}

}  // namespace
}  // namespace skivra::assets
