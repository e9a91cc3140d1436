#pragma once
// The connection loop the stand-ins for outside services share: an
// ephemeral loopback port, one connection at a time handed to `handle`, and
// pauses that end at once when the server stops.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace skivra::server::testing {

class LoopbackServer {
 public:
  // `handle` runs on the server's thread, one connection after another.
  explicit LoopbackServer(std::function<void(boost::asio::ip::tcp::socket&)> handle);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Waits `wait`; false when the server is stopping meanwhile.
  bool pause(std::chrono::milliseconds wait);

 private:
  void serve();

  std::function<void(boost::asio::ip::tcp::socket&)> handle_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::thread thread_;
};

// The request on `socket`, or nothing when it cannot be read.
std::optional<boost::beast::http::request<boost::beast::http::string_body>> read_request(
    boost::asio::ip::tcp::socket& socket);

}  // namespace skivra::server::testing
