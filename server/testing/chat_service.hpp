#pragma once
// A stand-in for an OpenAI-compatible chat completions service on an
// ephemeral loopback port. It keeps each request for the test to inspect
// and answers with the bytes the test scripts, sent in pieces with pauses
// between them, so replies can be cut wherever a test wants.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skivra::server::testing {

struct ChatRequest {
  std::string target;
  std::optional<std::string> authorization;
  std::string accept;
  nlohmann::json body;  // discarded when not JSON
};

struct ChatAnswer {
  // Pieces of the reply body, each written after its pause.
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;
};

// A 200 streamed in chunked encoding (the usual way) from `pieces`.
ChatAnswer event_stream(std::vector<ChatAnswer::Piece> pieces);
// A complete stream of `text` as one content delta, with usage.
ChatAnswer text_stream(const std::string& text);
// A JSON error body with `status`.
ChatAnswer error_answer(unsigned status, const std::string& message,
                        std::vector<std::pair<std::string, std::string>> headers = {});

class ChatStandIn {
 public:
  // `answer` gets each request and how many came before it.
  explicit ChatStandIn(std::function<ChatAnswer(const ChatRequest&, std::size_t)> answer);
  ~ChatStandIn();
  ChatStandIn(const ChatStandIn&) = delete;
  ChatStandIn& operator=(const ChatStandIn&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<ChatRequest> received() const;

 private:
  void serve();
  void answer_one(boost::asio::ip::tcp::socket& socket);
  bool pause(std::chrono::milliseconds wait);  // false when stopping

  std::function<ChatAnswer(const ChatRequest&, std::size_t)> answer_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::vector<ChatRequest> received_;
  std::thread thread_;
};

}  // namespace skivra::server::testing
