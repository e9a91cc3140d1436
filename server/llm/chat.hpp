#pragma once
// A conversation with a language model: messages in, one reply out, with the
// reply's text and tool calls handed over piece by piece while it is
// written. `Client` is what the analysis, chat and notes features hold; the
// OpenAI-compatible client is one implementation, a test double another.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace skivra::server::llm {

enum class Role { kSystem, kUser, kAssistant, kTool };

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // a JSON object as text, as the model wrote it
};

struct Message {
  Role role = Role::kUser;
  std::string content;
  std::vector<ToolCall> tool_calls;  // an assistant turn that called tools
  std::string tool_call_id;          // a tool turn: the call it answers

  static Message system(std::string text) { return of(Role::kSystem, std::move(text)); }
  static Message user(std::string text) { return of(Role::kUser, std::move(text)); }
  static Message assistant(std::string text, std::vector<ToolCall> calls = {}) {
    Message message = of(Role::kAssistant, std::move(text));
    message.tool_calls = std::move(calls);
    return message;
  }
  static Message tool_result(std::string call_id, std::string text) {
    Message message = of(Role::kTool, std::move(text));
    message.tool_call_id = std::move(call_id);
    return message;
  }

 private:
  static Message of(Role role, std::string text) {
    Message message;
    message.role = role;
    message.content = std::move(text);
    return message;
  }
};

// A function the model may call; `parameters` is its arguments' JSON schema.
struct Tool {
  std::string name;
  std::string description;
  nlohmann::json parameters = nlohmann::json::object();
};

struct Request {
  std::vector<Message> messages;
  std::vector<Tool> tools;
  std::optional<double> temperature;
  std::optional<int> max_tokens;  // of the reply
  // Asked as the reply arrives; false stops reading it (the one asking has
  // gone), and the reply then ends with what came so far. Empty: read on.
  std::function<bool()> keep_going;

  // The common case: these messages, no tools, the service's defaults.
  static Request of(std::vector<Message> messages) {
    Request request;
    request.messages = std::move(messages);
    return request;
  }
};

struct Usage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
};

struct Reply {
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::string finish_reason;   // "stop", "length", "tool_calls", …
  std::optional<Usage> usage;  // when the service reported it
  int attempts = 1;            // requests sent, retries included
};

// One piece of a reply: new text, or a tool call once it is complete.
struct Delta {
  std::string text;
  std::optional<ToolCall> tool_call;
};
using OnDelta = std::function<void(const Delta&)>;

class Client {
 public:
  virtual ~Client() = default;

  // `on_delta` (may be empty) sees the reply as it is written; the result
  // is the whole reply. Pieces already handed over are not taken back when
  // the reply fails later.
  virtual base::Result<Reply> stream(const Request& request, const OnDelta& on_delta) const = 0;

  base::Result<Reply> complete(const Request& request) const { return stream(request, {}); }
};

}  // namespace skivra::server::llm
