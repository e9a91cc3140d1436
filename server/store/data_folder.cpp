/*
 * Makes sure the data folder exists and is private before anything is stored in it.
 * prepare_data_folder stats the path, and if it is missing, create_private makes it and each
 * missing parent with mode 0700, creating parents before children. The path is then stat'ed again.
 * The result goes through check_existing, which refuses anything that is not a directory, is not
 * owned by the effective user, or can be written by group or others.
 */
#include "store/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace skivra::server::store {
namespace {

constexpr mode_t kNewFolderMode = 0700;

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

Result<void> check_existing(const std::filesystem::path& folder, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected("data folder " + quoted(folder) + " is not a directory");
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected("data folder " + quoted(folder) + " belongs to user " +
                           std::to_string(info.st_uid) + ", not to this user (" +
                           std::to_string(::geteuid()) + "); give --data a folder of your own");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // The mode is masked to its permission and special bits and printed as four octal digits. For
    // example, a directory with st_mode 040775 is reported as 0775.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::unexpected("data folder " + quoted(folder) + " has mode " + mode +
                           " and others may write to it; make it private (chmod 700) or give "
                           "--data another folder");
  }
  return {};
}

// mkdir with 0700 for `folder` and each missing parent; the umask can only
// take bits away.
Result<void> create_private(const std::filesystem::path& folder) {
  const auto parent = folder.parent_path();
  // parent_path of a root is the root itself, and of a bare relative name is empty. Both cases
  // stop the recursion.
  if (!parent.empty() && parent != folder) {
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        return std::unexpected("cannot read " + quoted(parent) + ": " + std::strerror(errno));
      }
      SKIVRA_STORE_CHECK(create_private(parent));
    }
  }
  // EEXIST counts as success, so a folder that appeared after the stat is accepted here. Only the
  // final folder is checked afterwards, by prepare_data_folder.
  if (::mkdir(folder.c_str(), kNewFolderMode) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + quoted(folder) + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace

Result<void> prepare_data_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return std::unexpected("cannot read " + quoted(folder) + ": " + std::strerror(errno));
    }
    SKIVRA_STORE_CHECK(create_private(folder));
    // A second stat fills `info` for the new folder, so a created folder passes the same ownership
    // and mode checks as an existing one.
    if (::stat(folder.c_str(), &info) != 0) {
      return std::unexpected("cannot read " + quoted(folder) + ": " + std::strerror(errno));
    }
  }
  return check_existing(folder, info);
}

}  // namespace skivra::server::store
