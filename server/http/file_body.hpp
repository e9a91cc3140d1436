#pragma once
// A file opened for a response body. The server reads it in pieces as the
// client takes them, so a long recording is never held in memory; the file
// stays open (and readable after a rename or removal) until the last piece
// is sent.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace skivra::server::http {

class OpenFile {
 public:
  // A regular file, opened read-only; its size as it is now.
  static base::Result<std::shared_ptr<const OpenFile>> open(const std::filesystem::path& path);
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; fewer only at the end of the
  // file; -1 on a read error.
  long long read_at(char* into, std::uint64_t count, std::uint64_t offset) const;

 private:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// Bytes offset .. offset + length - 1 of `file`.
struct FileBody {
  std::shared_ptr<const OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

}  // namespace skivra::server::http
