/*
 * ScratchFolder::open readies the root once at start, creating it with mode 0700 or removing
 * everything inside. make then gives each export its own folder under that root, as a ScratchDir
 * that removes the folder tree when destroyed. A moved-from ScratchDir holds an empty path, so
 * only the last owner removes anything.
 */
#include "export/scratch.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace skivra::server::exports {

ScratchDir::~ScratchDir() {
  // Empty only after a move.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

base::Result<ScratchFolder> ScratchFolder::open(std::filesystem::path root) {
  std::error_code ec;
  if (std::filesystem::exists(root, ec)) {
    // On an error the iterator ends at once and ec stays set, so the failure is reported below.
    for (const auto& left : std::filesystem::directory_iterator(root, ec)) {
      std::filesystem::remove_all(left.path(), ec);
      if (ec) break;
    }
  } else if (!ec && ::mkdir(root.c_str(), 0700) != 0) {
    return std::unexpected("cannot create " + root.string() + ": " + std::strerror(errno));
  }
  if (ec) return std::unexpected("cannot empty " + root.string() + ": " + ec.message());
  return ScratchFolder(std::move(root));
}

base::Result<ScratchDir> ScratchFolder::make() const {
  // mkdtemp overwrites the XXXXXX in place, so afterwards pattern holds the created folder's path.
  std::string pattern = (root_ / "XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 under a name nobody else has.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot create a folder in " + root_.string() + ": " +
                           std::strerror(errno));
  }
  return ScratchDir(std::filesystem::path(pattern));
}

}  // namespace skivra::server::exports
