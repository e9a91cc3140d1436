/*
 * Scripts a streaming chat completions service for tests. event_stream wraps pieces in a chunked
 * 200 with the event-stream type, and text_stream and tool_call_stream fill it with server-sent
 * event lines that end in data: [DONE]. ChatStandIn hands each connection from its LoopbackServer
 * to answer_one. answer_one records the request under the mutex, asks the test's callback for an
 * answer and writes it piece by piece. Each pause goes through the server, so a stopping server
 * cuts the reply short.
 */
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

// Frames bytes as one HTTP chunk: the size in hex, CRLF, the bytes, CRLF; 26 bytes start with
// "1a\r\n".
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

ChatAnswer text_stream(const std::string& text, const std::string& finish_reason) {
  const Json delta{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
  const Json finish{
      {"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", finish_reason}}}}};
  const Json usage{
      {"choices", Json::array()},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  // Each event is a data: line followed by an empty line; the usage event has no choices, and
  // [DONE] ends the stream.
  return event_stream({{.bytes = "data: " + delta.dump() + "\n\n" + "data: " + finish.dump() +
                                 "\n\n" + "data: " + usage.dump() + "\n\ndata: [DONE]\n\n"}});
}

ChatAnswer tool_call_stream(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::string bytes;
  // Each call gets its own index, and ids count from 1, so the second call has index 1 and id
  // call_2.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Json delta{
        {"choices",
         {{{"index", 0},
           {"delta",
            {{"tool_calls",
              {{{"index", i},
                {"id", "call_" + std::to_string(i + 1)},
                {"type", "function"},
                {"function", {{"name", calls[i].first}, {"arguments", calls[i].second}}}}}}}}}}}};
    bytes += "data: " + delta.dump() + "\n\n";
  }
  const Json finish{
      {"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}};
  bytes += "data: " + finish.dump() + "\n\ndata: [DONE]\n\n";
  return event_stream({{.bytes = bytes}});
}

ChatAnswer error_answer(unsigned status, const std::string& message,
                        std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Content-Type", "application/json");
  return {.status = status,
          .headers = std::move(headers),
          .pieces = {{.bytes = Json{{"error", {{"message", message}, {"type", "test"}}}}.dump()}}};
}

ChatStandIn::ChatStandIn(std::function<ChatAnswer(const ChatRequest&, std::size_t)> answer)
    : answer_(std::move(answer)), server_([this](tcp::socket& socket) { answer_one(socket); }) {}

ChatStandIn::~ChatStandIn() = default;

std::vector<ChatRequest> ChatStandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ChatStandIn::answer_one(tcp::socket& socket) {
  const auto read = read_request(socket);
  if (!read) return;
  beast::error_code ec;
  const auto& request = *read;
  ChatRequest received{.target = std::string(request.target()),
                       .authorization = std::nullopt,
                       .accept = std::string(request[bhttp::field::accept]),
                       .body = Json::parse(request.body(), nullptr, false)};
  if (const auto it = request.find(bhttp::field::authorization); it != request.end()) {
    received.authorization = std::string(it->value());
  }
  // The request is recorded before the callback runs, and before is its zero-based position, so
  // the first request gets 0.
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
    // Only an exact Transfer-Encoding: chunked header makes the pieces go out as chunks; otherwise
    // they are written as they are.
    chunked = chunked || (name == "Transfer-Encoding" && value == "chunked");
  }
  // Without chunks the body ends when the connection closes.
  head += "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(head), ec);
  // No delay, so each piece leaves at once instead of waiting to be joined with the next.
  socket.set_option(tcp::no_delay(true), ec);
  for (const auto& piece : answer.pieces) {
    // A pause cut short by the server stopping, or an earlier write error, abandons the reply
    // without the final zero-length chunk.
    if (!server_.pause(piece.pause) || ec) return;
    asio::write(socket, asio::buffer(chunked ? chunk(piece.bytes) : piece.bytes), ec);
  }
  if (chunked) asio::write(socket, asio::buffer(std::string("0\r\n\r\n")), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace skivra::server::testing
