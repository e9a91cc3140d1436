// The few POSIX socket pieces the loopback listener needs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.hpp"

namespace skivra::auth {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// strerror for `error`.
std::string errno_text(int error);

// Sends all of `bytes`: partial sends are continued, interrupted ones retried,
// and a full send buffer of a non-blocking socket is waited out for at most
// `limit`. MSG_NOSIGNAL: a browser that already closed its end must not end
// the program with SIGPIPE.
shell::Status write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit);

}  // namespace skivra::auth
