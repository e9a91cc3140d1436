/*
 * Checks pack_assets from outside: the exact error text for rejected keys, byte-identical output
 * whatever the input order and worker count, and that a stored entry is Brotli-compressed with its
 * raw size recorded.
 */
#include "lib/assets/asset_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/assets/asset_errors.hpp"
#include "lib/assets/asset_table.hpp"

namespace skivra::assets {
namespace {

TEST(AssetWriter, RefusesKeysTheTableCannotServe) {
  struct Case {
    std::vector<AssetFile> files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"/a.js", "1"}, {"/a.js", "2"}}, std::string(errors::kDuplicateKey) + "/a.js"},
      {{{"a.js", "1"}}, std::string(errors::kInvalidKey) + "a.js"},
      {{{"", "1"}}, std::string(errors::kInvalidKey)},
  };
  for (const Case& c : cases) {
    const auto blob = pack_assets(c.files);
    ASSERT_FALSE(blob.has_value()) << c.error;
    EXPECT_EQ(blob.error(), c.error);
  }
}

TEST(AssetWriter, OutputDependsOnlyOnTheFilesNotTheirOrderOrTheWorkerCount) {
  std::vector<AssetFile> files;
  for (int i = 0; i < 40; ++i) {
    // Forty files of distinct lengths and letters, so a misplaced entry would change the bytes.
    files.push_back({"/f" + std::to_string(i) + ".txt", std::string(100 + i, 'a' + i % 26)});
  }
  const auto first = pack_assets(files, {5, 1, 0});
  ASSERT_TRUE(first.has_value()) << first.error();
  std::ranges::reverse(files);
  // Reversed input and three workers must produce exactly the same bytes as the first run.
  const auto reversed_parallel = pack_assets(files, {5, 3, 0});
  ASSERT_TRUE(reversed_parallel.has_value()) << reversed_parallel.error();
  EXPECT_EQ(*first, *reversed_parallel);
}

TEST(AssetWriter, CompressesWithBrotliAndStoresTheRawSize) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<div class=\"row\">item</div>\n";
  // Default options, so quality 11.
  const auto blob = pack_assets({{"/page.html", text}});
  ASSERT_TRUE(blob.has_value()) << blob.error();
  const auto table = AssetTable::open(*blob);
  ASSERT_TRUE(table.has_value()) << table.error();
  const auto entry = table->find("/page.html");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->raw_size, text.size());
  // Highly repetitive markup: quality 11 must shrink it by far more than 10x.
  EXPECT_LT(entry->compressed.size() * 10, text.size());
  EXPECT_EQ(AssetTable::decompress(*entry).value_or(""), text);
}

}  // namespace
}  // namespace skivra::assets
