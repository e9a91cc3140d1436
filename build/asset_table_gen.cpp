// Packs the generated site into the asset table linked into both programs.
//
//   asset_table_gen --site DIR --out BLOB --script-hashes FILE [--quality N] [--jobs N]
//
// Every regular file under DIR becomes an entry keyed by its URL path
// ("/" + path relative to DIR, with "/" separators), Brotli-compressed. The
// blob layout is described in src/lib/assets/asset_format.hpp. FILE receives
// the "sha256-..." hash of every distinct inline script of the HTML pages, one
// per line, sorted. Files are read in sorted order, so output is reproducible.
// BLOB.inputs records a digest of the tool and its inputs; a rerun over the
// same content writes nothing, so nothing linked from the blob rebuilds.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/evp.h>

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
// An identical file is left untouched, so nothing downstream relinks.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view content) {
  if (skivra::assets::read_whole_file(path).value_or("") == content && fs::exists(path)) return {};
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

// SHA-256 over everything the outputs depend on: the tool itself, the options
// that change the bytes, and every key and file. Empty when the tool cannot
// read itself, which only disables the skip.
std::string inputs_digest(const fs::path& tool, const std::vector<AssetFile>& files, int quality) {
  const auto self = skivra::assets::read_whole_file(tool);
  if (!self) return {};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  const auto add = [&](std::string_view part) {
    const std::string length = std::to_string(part.size()) + ":";
    ok = ok && EVP_DigestUpdate(ctx.get(), length.data(), length.size()) == 1 &&
         EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  };
  add(*self);
  add(std::to_string(quality));
  for (const AssetFile& f : files) {
    add(f.key);
    add(f.content);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    constexpr std::string_view kHex = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::expected<std::string, std::string> script_hash_text(const std::vector<AssetFile>& files) {
  std::set<std::string> hashes;
  for (const AssetFile& file : files) {
    if (!is_html(file.key)) continue;
    for (const std::string_view script : skivra::assets::gen::inline_scripts(file.content)) {
      auto hash = skivra::assets::gen::csp_hash(script);
      if (!hash) return std::unexpected(hash.error());
      hashes.insert(std::move(*hash));
    }
  }
  std::string text;
  for (const std::string& h : hashes) text += h + '\n';
  return text;
}

std::expected<void, std::string> run(const Options& options, const fs::path& tool) {
  const auto started = std::chrono::steady_clock::now();
  auto files = collect_site(options.site);
  if (!files) return std::unexpected(files.error());
  std::uint64_t raw_size = 0;
  for (const AssetFile& file : *files) raw_size += file.content.size();
  const std::size_t count = files->size();

  // A site regenerated with the same content (the web build touches its stamp
  // on every run) leaves the outputs and everything linked from them alone.
  fs::path record = options.out;
  record += ".inputs";
  const std::string digest = inputs_digest(tool, *files, options.quality);
  if (!digest.empty() && fs::exists(options.out) && fs::exists(options.script_hashes) &&
      skivra::assets::read_whole_file(record).value_or("") == digest) {
    std::printf("asset_table_gen: %zu files unchanged, %s is up to date\n", count,
                options.out.string().c_str());
    return {};
  }
  std::error_code ec;
  fs::remove(record, ec);

  auto hash_text = script_hash_text(*files);
  if (!hash_text) return std::unexpected(hash_text.error());
  auto blob = skivra::assets::pack_assets(std::move(*files), {options.quality, options.jobs, 0});
  if (!blob) return std::unexpected(blob.error());
  // Never ship a blob the reader would refuse.
  auto table = skivra::assets::AssetTable::open(*blob);
  if (!table) return std::unexpected("packed table does not open: " + table.error());

  const std::string_view blob_text(reinterpret_cast<const char*>(blob->data()), blob->size());
  for (const auto& [path, text] : {std::pair{options.out, blob_text},
                                   std::pair{options.script_hashes, std::string_view(*hash_text)},
                                   std::pair{record, std::string_view(digest)}}) {
    if (path == record && digest.empty()) continue;
    if (auto written = write_file(path, text); !written) return written;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "asset_table_gen: %zu files, %llu bytes raw, %zu bytes packed, %zu inline-script hashes, "
      "%.1f s\n",
      count, static_cast<unsigned long long>(raw_size), blob->size(),
      static_cast<std::size_t>(std::ranges::count(*hash_text, '\n')), seconds);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << "asset_table_gen: " << options.error() << '\n' << kUsage;
    return 2;
  }
  if (auto done = run(*options, argv[0]); !done) {
    std::cerr << "asset_table_gen: " << done.error() << '\n';
    return 1;
  }
  return 0;
}
