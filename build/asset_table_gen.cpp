// Packs the generated site into the asset table linked into both programs.
//
//   asset_table_gen --site DIR --out BLOB --script-hashes FILE [--quality N] [--jobs N]
//
// Every regular file under DIR becomes an entry keyed by its URL path
// ("/" + path relative to DIR, with "/" separators), Brotli-compressed. The
// blob layout is described in src/lib/assets/asset_format.hpp. FILE receives
// the "sha256-..." hash of every distinct inline script of the HTML pages, one
// per line, sorted. Files are read in sorted order, so output is reproducible.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "inline_scripts.hpp"
#include "lib/assets/asset_table.hpp"
#include "lib/assets/asset_writer.hpp"
#include "lib/assets/site_files.hpp"

namespace fs = std::filesystem;
using skivra::assets::AssetFile;

namespace {

struct Options {
  fs::path site;
  fs::path out;
  fs::path script_hashes;
  int quality = 11;
  unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
};

constexpr std::string_view kUsage =
    "usage: asset_table_gen --site DIR --out BLOB --script-hashes FILE [--quality 0-11] "
    "[--jobs N]\n";

std::expected<Options, std::string> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::unexpected("missing value for " + std::string(arg));
    const std::string_view value = argv[++i];
    const auto number = [&](int lo, int hi) -> std::expected<int, std::string> {
      int n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc{} || end != value.data() + value.size() || n < lo || n > hi) {
        return std::unexpected("bad value for " + std::string(arg) + ": " + std::string(value));
      }
      return n;
    };
    if (arg == "--site") {
      o.site = value;
    } else if (arg == "--out") {
      o.out = value;
    } else if (arg == "--script-hashes") {
      o.script_hashes = value;
    } else if (arg == "--quality") {
      auto n = number(0, 11);
      if (!n) return std::unexpected(n.error());
      o.quality = *n;
    } else if (arg == "--jobs") {
      auto n = number(1, 64);
      if (!n) return std::unexpected(n.error());
      o.jobs = static_cast<unsigned>(*n);
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  if (o.site.empty() || o.out.empty() || o.script_hashes.empty()) {
    return std::unexpected(std::string("--site, --out and --script-hashes are required"));
  }
  return o;
}

// Written next to the target and renamed over it, so a failed run never leaves
// a half-written file that looks newer than its inputs.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view content) {
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected("cannot replace " + path.string() + ": " + ec.message());
  return {};
}

bool is_html(const fs::path& path) {
  std::string ext = path.extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".html" || ext == ".htm";
}

std::expected<std::vector<AssetFile>, std::string> collect_site(const fs::path& site) {
  auto listed = skivra::assets::site_files(site);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return std::unexpected("no files under " + site.string());
  std::vector<AssetFile> files;
  for (const auto& [key, path] : *listed) {
    auto content = skivra::assets::read_whole_file(path);
    if (!content) return std::unexpected(content.error());
    files.push_back({key, std::move(*content)});
  }
  return files;
}

int run(const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  auto files = collect_site(options.site);
  if (!files) {
    std::cerr << "asset_table_gen: " << files.error() << '\n';
    return 1;
  }

  std::set<std::string> hashes;
  std::uint64_t raw_size = 0;
  for (const AssetFile& file : *files) {
    raw_size += file.content.size();
    if (!is_html(file.key)) continue;
    for (const std::string_view script : skivra::assets::gen::inline_scripts(file.content)) {
      auto hash = skivra::assets::gen::csp_hash(script);
      if (!hash) {
        std::cerr << "asset_table_gen: " << hash.error() << '\n';
        return 1;
      }
      hashes.insert(std::move(*hash));
    }
  }
  const std::size_t count = files->size();

  auto blob = skivra::assets::pack_assets(std::move(*files), {options.quality, options.jobs, 0});
  if (!blob) {
    std::cerr << "asset_table_gen: " << blob.error() << '\n';
    return 1;
  }
  // Never ship a blob the reader would refuse.
  auto table = skivra::assets::AssetTable::open(*blob);
  if (!table) {
    std::cerr << "asset_table_gen: packed table does not open: " << table.error() << '\n';
    return 1;
  }
  std::string hash_text;
  for (const std::string& h : hashes) hash_text += h + '\n';
  const std::string_view blob_text(reinterpret_cast<const char*>(blob->data()), blob->size());
  for (auto written :
       {write_file(options.out, blob_text), write_file(options.script_hashes, hash_text)}) {
    if (!written) {
      std::cerr << "asset_table_gen: " << written.error() << '\n';
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "asset_table_gen: %zu files, %llu bytes raw, %zu bytes packed, %zu inline-script hashes, "
      "%.1f s\n",
      count, static_cast<unsigned long long>(raw_size), blob->size(), hashes.size(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << "asset_table_gen: " << options.error() << '\n' << kUsage;
    return 2;
  }
  return run(*options);
}
