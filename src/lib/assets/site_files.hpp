// A generated site on disk, seen as the table sees it: URL key -> file.
// Used by the generator and by the tests that compare a table with its source.
#pragma once

#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace skivra::assets {

inline std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::unexpected("cannot open " + path.string());
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return content;
}

// Every regular file below `site`, keyed "/" + its path relative to `site`
// with "/" separators (UTF-8), in key order.
inline std::expected<std::map<std::string, std::filesystem::path>, std::string> site_files(
    const std::filesystem::path& site) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(site, ec)) return std::unexpected("not a directory: " + site.string());
  std::map<std::string, fs::path> files;
  for (auto it = fs::recursive_directory_iterator(site, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::u8string relative = it->path().lexically_relative(site).generic_u8string();
    files.emplace("/" + std::string(relative.begin(), relative.end()), it->path());
  }
  if (ec) return std::unexpected("cannot list " + site.string() + ": " + ec.message());
  return files;
}

}  // namespace skivra::assets
