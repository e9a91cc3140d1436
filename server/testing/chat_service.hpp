#pragma once
// A stand-in for an OpenAI-compatible chat completions service on an
// ephemeral loopback port. It keeps each request for the test to inspect
// and answers with the bytes the test scripts, sent in pieces with pauses
// between them, so replies can be cut wherever a test wants.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/loopback_server.hpp"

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
// A complete stream of `text` as one content delta, with usage; the model
// stopped for `finish_reason`.
ChatAnswer text_stream(const std::string& text, const std::string& finish_reason = "stop");
// A complete stream in which the model calls tools, each {name, arguments}
// with the ids "call_1", "call_2", …; the model stopped for "tool_calls".
ChatAnswer tool_call_stream(const std::vector<std::pair<std::string, std::string>>& calls);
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

  std::uint16_t port() const { return server_.port(); }
  std::string url() const { return server_.url(); }
  std::vector<ChatRequest> received() const;

 private:
  void answer_one(boost::asio::ip::tcp::socket& socket);

  std::function<ChatAnswer(const ChatRequest&, std::size_t)> answer_;
  mutable std::mutex mutex_;
  std::vector<ChatRequest> received_;
  LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace skivra::server::testing
