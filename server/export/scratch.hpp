#pragma once
// Where exports are written before they are sent: a folder inside the data
// folder, emptied when the server starts (what a stopped process left), with
// a folder of its own for each export that goes when the export is done.

#include <filesystem>
#include <utility>

#include "base/result.hpp"

namespace skivra::server::exports {

// One export's folder, removed with everything in it on destruction.
class ScratchDir {
 public:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  ~ScratchDir();
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScratchFolder {
 public:
  // Creates `root` (mode 0700) or empties it.
  static base::Result<ScratchFolder> open(std::filesystem::path root);
  // A new, empty folder under the root, readable by this user only.
  base::Result<ScratchDir> make() const;

 private:
  explicit ScratchFolder(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace skivra::server::exports
