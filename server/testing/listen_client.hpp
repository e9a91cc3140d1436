#pragma once
// A client of the speech WebSocket for tests and benchmarks: connects to a
// loopback port, sends PCM and controls, and reads what the server answers,
// every step bounded by a timeout.

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace skivra::server::testing {

struct ListenOffer {
  std::string query = {};        // after "?" in /v1/listen, may be empty
  std::string scheme = "token";  // first subprotocol
  std::optional<std::string> token = std::nullopt;
  int receive_buffer_bytes = 0;  // a small socket buffer for a client that never reads; 0: default
};

struct Received {
  bool closed = false;    // the server closed the stream (close frame or cut)
  std::string text = {};  // the message, when not closed
  unsigned close_code = 0;
  std::string close_reason = {};
};

// "handshake refused: <status>" when the server answers the upgrade with an
// HTTP status.
inline constexpr const char* kHandshakeRefused = "handshake refused: ";

class ListenClient {
 public:
  static base::Result<std::unique_ptr<ListenClient>> connect(std::uint16_t port,
                                                             const ListenOffer& offer);
  ~ListenClient();

  base::Status send_audio(std::span<const std::int16_t> samples);
  base::Status send_bytes(std::string_view bytes);
  base::Status send_text(std::string_view text);
  // The next text message, or the close; "timed out" when `timeout` passes
  // first (the message may still come with a later call).
  base::Result<Received> receive(std::chrono::milliseconds timeout);
  std::string selected_subprotocol() const { return subprotocol_; }

 private:
  // The state of one operation; its handler holds it, so an operation left
  // pending by a timeout never writes to a frame that has gone.
  struct Step {
    bool done = false;
    boost::beast::error_code ec;
  };

  ListenClient();
  // Runs the client's I/O until `step` is done or `timeout` passes; a step
  // not done is left pending (a later receive goes on waiting for it).
  bool wait(const Step& step, std::chrono::milliseconds timeout);
  base::Status write(std::string_view bytes, bool text);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<Step> read_;  // the read in progress, if any
  std::string subprotocol_;
};

}  // namespace skivra::server::testing
