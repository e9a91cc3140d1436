/*
 * Implements the owning descriptor's move assignment and destructor, errno_text, and write_all.
 * write_all keeps sending until the view is empty: a partial send shrinks the view, and EINTR
 * retries at once. EAGAIN/EWOULDBLOCK waits in poll for writability until one fixed deadline, and
 * any other error returns its strerror text.
 */
#include "lib/auth/socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skivra::auth {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string errno_text(int error) { return std::strerror(error); }

shell::Status write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // Computed once, so repeated waits share one budget of limit instead of each starting a new one.
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_text(errno));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(errno_text(ETIMEDOUT));
    pollfd writable{fd, POLLOUT, 0};
    // A poll that is interrupted or times out just loops back: send is retried, and the deadline
    // is checked again.
    if (::poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      return std::unexpected(errno_text(errno));
    }
  }
  return {};
}

}  // namespace skivra::auth
