/*
 * Runs a blocking accept loop on its own thread and hands each connection to the callback before
 * accepting the next. Stopping is a flag under the mutex: the destructor sets it, wakes any pause,
 * connects to its own port so the blocked accept returns, and then joins the thread.
 */
#include "testing/loopback_server.hpp"

#include <boost/beast/core.hpp>

namespace skivra::server::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoopbackServer::LoopbackServer(std::function<void(tcp::socket&)> handle)
    : handle_(std::move(handle)), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
  boost::system::error_code ec;
  tcp::socket wake(context_);
  wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
  thread_.join();
}

bool LoopbackServer::pause(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return !woken_.wait_for(lock, wait, [this] { return stopping_; });
}

void LoopbackServer::serve() {
  for (;;) {
    tcp::socket socket(context_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    {
      std::lock_guard lock(mutex_);
      // The flag is checked after accept, so the destructor's wake-up connection is dropped, not
      // handled.
      if (stopping_) return;
    }
    if (!ec) handle_(socket);
  }
}

std::optional<boost::beast::http::request<boost::beast::http::string_body>> read_request(
    tcp::socket& socket) {
  namespace bhttp = boost::beast::http;
  boost::beast::error_code ec;
  boost::beast::flat_buffer buffer;
  bhttp::request_parser<bhttp::string_body> parser;
  // Bodies up to 64 MiB are read; a larger one fails the read, and the function returns nothing.
  parser.body_limit(64 * 1024 * 1024);
  bhttp::read(socket, buffer, parser, ec);
  if (ec) return std::nullopt;
  return parser.release();
}

}  // namespace skivra::server::testing
