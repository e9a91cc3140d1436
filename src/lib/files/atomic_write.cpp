/*
 * Replaces a file by writing a uniquely named temporary file in the same folder and renaming it
 * over the target. The temporary is created exclusively and filled by a loop that retries
 * interrupted writes. It then gets the old file's mode and is flushed and closed before the
 * rename. Any failure unlinks it and returns only the strerror text.
 */
#include "lib/files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace skivra::files {
namespace {

constexpr int kNameAttempts = 16;

std::string cause(int error) { return std::strerror(error); }

// Creates a new hidden file beside `path`; the caller removes or renames it.
shell::Result<std::pair<int, std::filesystem::path>> create_temp_beside(
    const std::filesystem::path& path) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::random_device random;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char name[64];
    // Two random 32-bit values give a 16-digit hex name, and O_EXCL below turns a name clash into
    // EEXIST and another try.
    std::snprintf(name, sizeof name, ".skivra-export-%08x%08x.part", random(), random());
    const auto temp = folder / name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, temp};
    // Only a clash is retried; after 16 clashes the result is EEXIST's text.
    if (errno != EEXIST) return std::unexpected(cause(errno));
  }
  return std::unexpected(cause(EEXIST));
}

shell::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(cause(errno));
    }
    // A short write advances past the bytes taken and loops for the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

shell::Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto temp = create_temp_beside(path);
  if (!temp) return std::unexpected(temp.error());
  auto [fd, temp_path] = *temp;

  shell::Status status = write_all(fd, bytes);
  // Only a regular file's mode is copied; a new file keeps 0666 less the umask.
  struct stat existing {};
  if (status && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0) {
    status = std::unexpected(cause(errno));
  }
  if (status && ::fsync(fd) != 0) status = std::unexpected(cause(errno));
  // close runs even after a failure, so the descriptor is released; its error replaces only a
  // success.
  if (::close(fd) != 0 && status) status = std::unexpected(cause(errno));
  if (status && ::rename(temp_path.c_str(), path.c_str()) != 0) {
    status = std::unexpected(cause(errno));
  }
  if (!status) ::unlink(temp_path.c_str());
  return status;
}

}  // namespace skivra::files
