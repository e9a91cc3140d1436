// Shared pieces of the sign-in tests: a browser stand-in that hands the
// opened address to the test thread, a tiny HTTP client, and a flow run on
// its own thread with a generous upper bound so a hang fails instead of
// blocking the suite.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/auth/query.hpp"
#include "lib/auth/socket.hpp"
#include "shell/services.hpp"

namespace skivra::auth::testing {

inline constexpr auto kHangLimit = std::chrono::seconds(5);

class BrowserStandIn final : public shell::Opener {
 public:
  shell::Status open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    changed_.notify_all();
    if (throw_text) throw std::runtime_error(*throw_text);
    if (failure) return std::unexpected(*failure);
    return {};
  }

  // The next address opened after `seen` earlier ones; empty on time-out.
  std::string wait_url(std::size_t seen = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHangLimit, [&] { return opened_.size() > seen; });
    return opened_.size() > seen ? opened_[seen] : std::string();
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }

  std::optional<std::string> failure;     // every open fails with it
  std::optional<std::string> throw_text;  // every open throws it

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
};

inline std::string param(const std::string& url, const char* name) {
  return url_param(url, name).value_or("");
}

// The port of the "http://127.0.0.1:<port>" redirect carried in `url`.
inline int redirect_port(const std::string& url) {
  const std::string redirect = param(url, "redirect_uri");
  const std::string prefix = "http://127.0.0.1:";
  if (!redirect.starts_with(prefix)) return -1;
  return std::stoi(redirect.substr(prefix.size()));
}

// A client connection to the listener; reads time out after kHangLimit.
inline Fd connect_to(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket: " + errno_text(errno));
  timeval limit{static_cast<time_t>(kHangLimit.count()), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect: " + errno_text(errno));
  }
  return fd;
}

inline void send_text(const Fd& fd, const std::string& text) {
  if (auto sent = write_all(fd.get(), text, std::chrono::seconds(1)); !sent) {
    throw std::runtime_error("send: " + sent.error());
  }
}

// Everything the server sends until it closes (or the read times out).
inline std::string read_to_end(const Fd& fd) {
  std::string out;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

inline std::string redirect_request(const std::string& query) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// Sends one request to the listener and returns the whole response.
inline std::string browse(int port, const std::string& request) {
  Fd fd = connect_to(port);
  send_text(fd, request);
  return read_to_end(fd);
}

// A flow run on its own thread.
template <class T>
class Running {
 public:
  explicit Running(std::function<T()> body) : future_(std::async(std::launch::async, body)) {}
  // The outcome, or nullopt when the flow has not ended within kHangLimit.
  std::optional<T> outcome() {
    if (future_.wait_for(kHangLimit) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }
  bool finished() {
    return future_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }

 private:
  std::future<T> future_;
};

}  // namespace skivra::auth::testing
