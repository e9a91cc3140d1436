/*
 * Opens a regular file read-only and reads byte ranges from it with pread, so reads at different
 * offsets do not share a file position.
 */
#include "http/file_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skivra::server::http {

base::Result<std::shared_ptr<const OpenFile>> OpenFile::open(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. The size is taken once from
  // fstat and is not refreshed later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(path.string() + " is not a regular file");
  }
  return std::shared_ptr<const OpenFile>(
      new OpenFile(fd, static_cast<std::uint64_t>(info.st_size)));
}

OpenFile::~OpenFile() { ::close(fd_); }

long long OpenFile::read_at(char* into, std::uint64_t count, std::uint64_t offset) const {
  std::uint64_t done = 0;
  while (done < count) {
    // Loops because pread may return fewer bytes than asked. EINTR retries, and 0 means end of
    // file.
    const ssize_t got = ::pread(fd_, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<long long>(done);
}

}  // namespace skivra::server::http
