/*
 * Drives a WebSocket client over a private io_context that runs only while a call waits. connect
 * opens a loopback socket, offers the scheme and token as subprotocols and performs the handshake
 * to /v1/listen. Each send call and each receive starts one asynchronous operation whose handler
 * fills a shared Step, and wait runs the context until that Step is done or its time runs out. A
 * read left unfinished by a timeout stays in read_, and the next receive picks it up.
 */
#include "testing/listen_client.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace skivra::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kStepTimeout{10};
constexpr const char* kTimedOut = "timed out";

}  // namespace

ListenClient::ListenClient() : socket_(io_) {}

ListenClient::~ListenClient() {
  beast::error_code ec;
  beast::get_lowest_layer(socket_).socket().close(ec);
}

bool ListenClient::wait(const Step& step, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The context stops whenever it runs out of work, so it is restarted before each wait.
  io_.restart();
  while (!step.done && std::chrono::steady_clock::now() < deadline) io_.run_one_until(deadline);
  return step.done;
}

base::Result<std::unique_ptr<ListenClient>> ListenClient::connect(std::uint16_t port,
                                                                  const ListenOffer& offer) {
  std::unique_ptr<ListenClient> client(new ListenClient());
  auto& socket = beast::get_lowest_layer(client->socket_).socket();
  beast::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec && offer.receive_buffer_bytes > 0) {
    socket.set_option(asio::socket_base::receive_buffer_size(offer.receive_buffer_bytes), ec);
  }
  if (!ec) socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return std::unexpected("connect: " + ec.message());
  const std::optional<std::string> protocols =
      offer.token ? std::optional(offer.scheme + ", " + *offer.token) : std::nullopt;
  client->socket_.set_option(
      websocket::stream_base::decorator([protocols](websocket::request_type& request) {
        if (protocols) request.set(beast::http::field::sec_websocket_protocol, *protocols);
      }));
  auto response = std::make_shared<websocket::response_type>();
  auto step = std::make_shared<Step>();
  client->socket_.async_handshake(*response, "127.0.0.1:" + std::to_string(port),
                                  "/v1/listen" + (offer.query.empty() ? "" : "?" + offer.query),
                                  [step, response](beast::error_code handshake_ec) {
                                    step->ec = handshake_ec;
                                    step->done = true;
                                  });
  if (!client->wait(*step, kStepTimeout)) return std::unexpected(kTimedOut);
  if (step->ec) {
    // A status other than 0 (no response read) or 101 means the server answered the upgrade with a
    // plain HTTP status, which is reported after the refusal prefix.
    if (response->result_int() != 0 && response->result_int() != 101) {
      return std::unexpected(kHandshakeRefused + std::to_string(response->result_int()));
    }
    return std::unexpected("handshake: " + step->ec.message());
  }
  // Empty when the server selected no subprotocol.
  client->subprotocol_ = std::string((*response)[beast::http::field::sec_websocket_protocol]);
  return client;
}

base::Status ListenClient::write(std::string_view bytes, bool text) {
  socket_.text(text);
  auto step = std::make_shared<Step>();
  socket_.async_write(asio::buffer(bytes.data(), bytes.size()),
                      [step](beast::error_code ec, std::size_t) {
                        step->ec = ec;
                        step->done = true;
                      });
  if (!wait(*step, kStepTimeout)) {
    // The bytes are gone with the caller's frame: a write cannot stay pending.
    beast::get_lowest_layer(socket_).socket().close();
    io_.restart();
    io_.run();
    return std::unexpected(kTimedOut);
  }
  if (step->ec) return std::unexpected("send: " + step->ec.message());
  return {};
}

base::Status ListenClient::send_audio(std::span<const std::int16_t> samples) {
  // The machine is little-endian, as the stream's samples are.
  return write(
      std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size_bytes()), false);
}

base::Status ListenClient::send_bytes(std::string_view bytes) { return write(bytes, false); }

base::Status ListenClient::send_text(std::string_view text) { return write(text, true); }

base::Result<Received> ListenClient::receive(std::chrono::milliseconds timeout) {
  if (!read_) {
    // The buffer is cleared only when a new read starts, so a read resumed after a timeout keeps
    // what it has gathered.
    read_ = std::make_shared<Step>();
    buffer_.clear();
    socket_.async_read(buffer_, [step = read_](beast::error_code ec, std::size_t) {
      step->ec = ec;
      step->done = true;
    });
  }
  if (!wait(*read_, timeout)) return std::unexpected(kTimedOut);
  const beast::error_code ec = read_->ec;
  read_.reset();
  // A close frame from the server yields its code and reason; any other error is reported as a
  // close with the error text and code 0.
  if (ec == websocket::error::closed) {
    return Received{.closed = true,
                    .close_code = static_cast<unsigned>(socket_.reason().code),
                    .close_reason = std::string(socket_.reason().reason.c_str())};
  }
  if (ec) return Received{.closed = true, .close_reason = ec.message()};
  return Received{.text = beast::buffers_to_string(buffer_.data())};
}

}  // namespace skivra::server::testing
