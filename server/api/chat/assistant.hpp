#pragma once
// One run of the assistant over a chat: the answer to the latest question,
// told as events while it is made ("message_start", "assistant_delta",
// "tool_call_delta", "tool_result", "message_done", then "flow_done", or
// "error"). With a language model the model writes and chooses the tools;
// without one the local answerer searches the scope's transcripts and
// answers with quotes, through the same tool events. Every message is
// stored as it completes, so a reload shows what was said even when the
// client went away.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "llm/chat.hpp"
#include "log.hpp"
#include "store/chats.hpp"

namespace skivra::server::api::chat {

// Sends one event; false once the client has gone, which ends the run.
using Emit = std::function<bool(std::string_view event, const nlohmann::json& data)>;

// One stream event as server-sent event text.
std::string event_text(std::string_view event, const nlohmann::json& data);

struct RunRequest {
  store::Caller caller;
  store::Chat chat;
  std::string question;  // the question being answered, already stored
  std::string timezone;  // the browser's, for the model's sense of "today"
};

class Assistant {
 public:
  // `model` may be null: the local answerer then answers.
  Assistant(store::Chats& chats, const llm::Client* model, std::function<std::int64_t()> clock_ms,
            Logger& log)
      : chats_(chats), model_(model), clock_ms_(std::move(clock_ms)), log_(log) {}

  void run(const RunRequest& request, const Emit& emit) const;

  // A title for a chat from its first question: the model's, else the
  // question's first words.
  std::string title(std::string_view question) const;

 private:
  void run_local(const RunRequest& request, const Emit& emit) const;
  void run_model(const RunRequest& request, const Emit& emit) const;

  store::Chats& chats_;
  const llm::Client* model_;
  std::function<std::int64_t()> clock_ms_;
  Logger& log_;
};

// The local answer to `question` from the passages found for it: grouped by
// meeting, best meetings first, quotes in the order they were said, each
// with its speaker and a link to its time in the meeting.
std::string quoted_answer(std::string_view question, const std::vector<store::Passage>& passages);

// A short title from a question: its first words, without a final mark.
std::string title_from_question(std::string_view question);

}  // namespace skivra::server::api::chat
