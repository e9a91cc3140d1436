/*
 * Reads a secret key from a file only if the file is regular, owned by the effective user, closed
 * to group and others, and at most 64 KiB. Surrounding whitespace is trimmed, and a blank file is
 * an error. read_or_make_key_file first tries to create the file exclusively with mode 0600 and a
 * fresh random token. It then always reads the file back through read_key_file, so a new key
 * passes the same checks as an existing one.
 */
#include "crypto/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/secrets.hpp"

namespace skivra::server::crypto {
namespace {

// Checked against the fstat size before the buffer is sized from it.
constexpr off_t kMaxKeyBytes = 64 * 1024;

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// Checks the opened file itself, so a file swapped in after the check
// cannot slip through.
base::Status check_private(const std::filesystem::path& file, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::unexpected("key file " + quoted(file) + " is not a file");
  if (info.st_uid != ::geteuid()) {
    return std::unexpected("key file " + quoted(file) + " belongs to user " +
                           std::to_string(info.st_uid) + ", not to this user");
  }
  // Any group or other permission bit fails, even execute alone. The message shows the permission
  // bits in octal, for example 0644.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::unexpected("key file " + quoted(file) + " has mode " + mode +
                           " and others may read it; make it private (chmod 600)");
  }
  if (info.st_size > kMaxKeyBytes)
    return std::unexpected("key file " + quoted(file) + " is too large");
  return {};
}

}  // namespace

base::Result<std::string> read_key_file(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of any process the server starts meanwhile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("cannot read key file " + quoted(file) + ": " + std::strerror(errno));
  struct stat info {};
  // The outcome is kept in key instead of returned early, so the descriptor is closed on every
  // path.
  base::Result<std::string> key = std::string();
  if (::fstat(fd, &info) != 0) {
    key = std::unexpected("cannot read key file " + quoted(file) + ": " + std::strerror(errno));
  } else if (auto checked = check_private(file, info); !checked) {
    key = std::unexpected(checked.error());
  } else {
    key->resize(static_cast<std::size_t>(info.st_size));
    // A single read. The buffer is then cut to the byte count that read returned.
    const ssize_t got = ::read(fd, key->data(), key->size());
    if (got < 0) {
      key = std::unexpected("cannot read key file " + quoted(file) + ": " + std::strerror(errno));
    } else {
      key->resize(static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (!key) return key;
  const auto first = key->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::unexpected("key file " + quoted(file) + " is empty");
  // Trims spaces, tabs, CR and LF at both ends, so the newline written by read_or_make_key_file is
  // not part of the key. For example, " abc\n" gives "abc".
  return key->substr(first, key->find_last_not_of(" \t\r\n") - first + 1);
}

base::Result<std::string> read_or_make_key_file(const std::filesystem::path& file,
                                                std::size_t bytes) {
  // O_EXCL: of two processes starting at once, one writes and both read it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // EEXIST means the file already exists, from an earlier run or another process starting at the
  // same time, and it is then only read.
  if (fd < 0 && errno != EEXIST) {
    return std::unexpected("cannot make key file " + quoted(file) + ": " + std::strerror(errno));
  }
  if (fd >= 0) {
    const std::string key = random_token(bytes) + "\n";
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // fsync makes sure the key is on disk before a reader relies on it.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced) {
      ::unlink(file.c_str());
      return std::unexpected("cannot write key file " + quoted(file));
    }
  }
  // Read back even right after writing, so the ownership, mode and size checks also apply to a
  // newly made key.
  return read_key_file(file);
}

}  // namespace skivra::server::crypto
