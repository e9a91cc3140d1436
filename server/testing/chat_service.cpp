#include "testing/chat_service.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace skivra::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

std::string chunk(const std::string& bytes) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

}  // namespace

ChatAnswer event_stream(std::vector<ChatAnswer::Piece> pieces) {
  return {.status = 200,
          .headers = {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}},
          .pieces = std::move(pieces)};
}

ChatAnswer text_stream(const std::string& text) {
  const Json delta{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
  const Json finish{
      {"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}}}};
  const Json usage{
      {"choices", Json::array()},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return event_stream({{.bytes = "data: " + delta.dump() + "\n\n" + "data: " + finish.dump() +
                                 "\n\n" + "data: " + usage.dump() + "\n\ndata: [DONE]\n\n"}});
}

ChatAnswer error_answer(unsigned status, const std::string& message,
                        std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Content-Type", "application/json");
  return {.status = status,
          .headers = std::move(headers),
          .pieces = {{.bytes = Json{{"error", {{"message", message}, {"type", "test"}}}}.dump()}}};
}

ChatStandIn::ChatStandIn(std::function<ChatAnswer(const ChatRequest&, std::size_t)> answer)
    : answer_(std::move(answer)), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
  thread_ = std::thread([this] { serve(); });
}

ChatStandIn::~ChatStandIn() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
  beast::error_code ec;
  tcp::socket wake(context_);
  wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
  thread_.join();
}

std::vector<ChatRequest> ChatStandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ChatStandIn::serve() {
  for (;;) {
    tcp::socket socket(context_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!ec) answer_one(socket);
  }
}

bool ChatStandIn::pause(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return !woken_.wait_for(lock, wait, [this] { return stopping_; });
}

void ChatStandIn::answer_one(tcp::socket& socket) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  bhttp::read(socket, buffer, parser, ec);
  if (ec) return;
  const auto& request = parser.get();
  ChatRequest received{.target = std::string(request.target()),
                       .authorization = std::nullopt,
                       .accept = std::string(request[bhttp::field::accept]),
                       .body = Json::parse(request.body(), nullptr, false)};
  if (const auto it = request.find(bhttp::field::authorization); it != request.end()) {
    received.authorization = std::string(it->value());
  }
  std::size_t before = 0;
  {
    std::lock_guard lock(mutex_);
    before = received_.size();
    received_.push_back(received);
  }
  const ChatAnswer answer = answer_(received, before);
  bool chunked = false;
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Stand-in\r\n";
  for (const auto& [name, value] : answer.headers) {
    head += name + ": " + value + "\r\n";
    chunked = chunked || (name == "Transfer-Encoding" && value == "chunked");
  }
  // Without chunks the body ends when the connection closes.
  head += "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(head), ec);
  socket.set_option(tcp::no_delay(true), ec);
  for (const auto& piece : answer.pieces) {
    if (!pause(piece.pause) || ec) return;
    asio::write(socket, asio::buffer(chunked ? chunk(piece.bytes) : piece.bytes), ec);
  }
  if (chunked) asio::write(socket, asio::buffer(std::string("0\r\n\r\n")), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace skivra::server::testing
