/*
 * Sends chat requests to an OpenAI-compatible chat completions service and streams the answer
 * back. create resolves the endpoint path and reads the key once. stream builds the JSON body with
 * request_body, then calls attempt_once in a loop. attempt_once posts the body, feeds a 2xx answer
 * through the event decoder into a ReplyAssembler that hands each piece to the caller, and
 * classifies any failure as retryable or final. Between attempts stream waits out the service's
 * Retry-After or the policy's back-off, and it removes the key from every error text it returns.
 */
#include "llm/openai_client.hpp"

#include <thread>

#include "crypto/key_file.hpp"
#include "llm/assembly.hpp"
#include "llm/errors.hpp"
#include "llm/sse.hpp"

namespace skivra::server::llm {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kChatCompletions = "/chat/completions";
// Only this much of a non-2xx body is kept; it is used only to find the service's error message.
constexpr std::size_t kMaxErrorBody = 64 * 1024;
// Passed to the transport as the max_body cap on one whole streamed answer.
constexpr std::size_t kMaxStreamBytes = 256 * 1024 * 1024;

const char* role_name(Role role) {
  switch (role) {
    case Role::kSystem:
      return "system";
    case Role::kUser:
      return "user";
    case Role::kAssistant:
      return "assistant";
    case Role::kTool:
      return "tool";
  }
  // Reached only for a value outside the enumerators, which falls back to the user role.
  return "user";
}

Json message_json(const Message& message) {
  Json out{{"role", role_name(message.role)}, {"content", message.content}};
  if (!message.tool_calls.empty()) {
    // An assistant turn that only calls tools sends JSON null as its content rather than an empty
    // string.
    if (message.content.empty()) out["content"] = nullptr;
    Json calls = Json::array();
    for (const ToolCall& call : message.tool_calls) {
      calls.push_back({{"id", call.id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    }
    out["tool_calls"] = std::move(calls);
  }
  // Ties a tool result to the call it answers, by that call's id.
  if (message.role == Role::kTool) out["tool_call_id"] = message.tool_call_id;
  return out;
}

std::string transport_text(const http::OutboundFailure& failure) {
  switch (failure.kind) {
    case http::OutboundFailure::Kind::kConnectTimedOut:
      return std::string(kNoConnection);
    case http::OutboundFailure::Kind::kStalled:
      return std::string(kStalled);
    case http::OutboundFailure::Kind::kUnreachable:
      break;
  }
  // Only the unreachable case carries the transport's detail, appended after the fixed prefix.
  return std::string(kUnreachable) + failure.detail;
}

std::string status_text(unsigned status, std::string_view body) {
  std::string text = std::string(kAnswered) + std::to_string(status);
  // Appends the service's own message when error_message finds one in the body. Otherwise the text
  // ends at the status, as with an HTML error page.
  if (const std::string message = http::error_message(body); !message.empty()) {
    text += ": " + message;
  }
  return text;
}

}  // namespace

// The outcome of one request: the reply or its error, whether another try is worth making, and any
// wait the service asked for.
struct OpenAiClient::Attempt {
  base::Result<Reply> reply;
  bool retryable = false;
  std::optional<std::chrono::milliseconds> retry_after;
};

Json request_body(const std::string& model, const Request& request, bool ask_usage) {
  Json body{{"model", model}, {"stream", true}, {"messages", Json::array()}};
  for (const Message& message : request.messages) body["messages"].push_back(message_json(message));
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const Tool& tool : request.tools) {
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", tool.name},
                         {"description", tool.description},
                         {"parameters", tool.parameters}}}});
    }
    body["tools"] = std::move(tools);
  }
  // Without this option the stream carries no token counts.
  if (ask_usage) body["stream_options"] = {{"include_usage", true}};
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  return body;
}

base::Result<OpenAiClient> OpenAiClient::create(ClientSettings settings) {
  auto url = http::parse_url(settings.url);
  if (!url) return std::unexpected("the language model service address " + url.error());
  OpenAiClient client;
  client.endpoint_ = std::move(*url);
  // Adds the chat completions path as ClientSettings describes; for example, "/v1" becomes
  // "/v1/chat/completions", and a path already ending in it is left as is.
  client.endpoint_.path = http::api_endpoint_path(client.endpoint_.path, kChatCompletions);
  if (settings.key_file) {
    auto key = crypto::read_key_file(*settings.key_file);
    if (!key) return std::unexpected(key.error());
    client.key_ = std::move(*key);
  }
  // The default wait really sleeps; callers may supply one that does not.
  if (!settings.wait) settings.wait = [](auto wait) { std::this_thread::sleep_for(wait); };
  client.settings_ = std::move(settings);
  return client;
}

base::Result<Reply> OpenAiClient::stream(const Request& request, const OnDelta& on_delta) const {
  const http::OutboundPost post{
      .content_type = "application/json",
      .accept = "text/event-stream",
      .body = request_body(settings_.model, request, settings_.ask_usage).dump(),
      .bearer = key_};
  // attempt counts from 1, so it equals the number of requests made when the loop returns.
  for (int attempt = 1;; ++attempt) {
    Attempt outcome = attempt_once(post, on_delta, request.keep_going);
    if (outcome.reply) {
      outcome.reply->attempts = attempt;
      return outcome.reply;
    }
    // The key is removed before the give-up suffix is added, so no error returned from here quotes
    // it.
    std::string failure = without_key(outcome.reply.error());
    if (!outcome.retryable) return std::unexpected(failure);
    // A Retry-After from the service overrides the policy's back-off. For example, Retry-After
    // 3600 s against a max_wait of 10 s gives up after 1 attempt instead of sleeping.
    const auto wait = outcome.retry_after.value_or(backoff(settings_.retry, attempt));
    if (attempt >= settings_.retry.max_attempts || wait > settings_.retry.max_wait) {
      return std::unexpected(failure + std::string(kGaveUp) + std::to_string(attempt) +
                             (attempt == 1 ? " attempt)" : " attempts)"));
    }
    settings_.wait(wait);
  }
}

OpenAiClient::Attempt OpenAiClient::final_attempt(base::Result<Reply> reply) {
  return {.reply = std::move(reply), .retryable = false, .retry_after = std::nullopt};
}

// Connection failures and busy or failing services are worth another try;
// a reply that failed while streaming is not, since its first pieces have
// already been handed on.
OpenAiClient::Attempt OpenAiClient::attempt_once(const http::OutboundPost& post,
                                                 const OnDelta& on_delta,
                                                 const std::function<bool()>& keep_going) const {
  // Stays empty until the transport reports a status line; if it is still empty later, the request
  // failed before any answer arrived.
  std::optional<http::ReplyHead> head;
  std::string error_body;
  EventDecoder decoder;
  ReplyAssembler assembler(on_delta);
  const EventDecoder::OnEvent on_event = [&](std::string_view data) {
    return assembler.take(data);
  };
  base::Result<void> read;
  const http::ReplySink sink{
      .head =
          [&](const http::ReplyHead& arrived) {
            head = arrived;
            return true;
          },
      .body =
          [&](std::string_view piece) {
            // A non-2xx body is collected, not decoded, up to kMaxErrorBody; returning false at
            // the cap stops the read.
            if (head->status / 100 != 2) {
              error_body.append(piece.substr(0, kMaxErrorBody - error_body.size()));
              return error_body.size() < kMaxErrorBody;
            }
            read = decoder.feed(piece, on_event);
            // Reading stops when the decoder rejects an event or when the caller's keep_going
            // returns false; a null keep_going never stops it.
            return read.has_value() && (!keep_going || keep_going());
          }};
  const auto sent = http::post_streamed(endpoint_, post,
                                        {.connect = settings_.connect_timeout,
                                         .stall = settings_.stall_timeout,
                                         .total = settings_.total_timeout,
                                         .max_body = kMaxStreamBytes},
                                        sink);
  // No head means the connection itself failed; that is retried unless it stalled.
  if (!head) {
    return {.reply = std::unexpected(transport_text(sent.error())),
            .retryable = sent.error().kind != http::OutboundFailure::Kind::kStalled,
            .retry_after = std::nullopt};
  }
  // A status outside 2xx is retried only when is_retryable_status accepts it, with the Retry-After
  // header turned into a wait measured from now.
  if (head->status / 100 != 2) {
    return {.reply = std::unexpected(status_text(head->status, error_body)),
            .retryable = is_retryable_status(head->status),
            .retry_after = retry_after_wait(head->retry_after, std::chrono::system_clock::now())};
  }
  // From here on a 2xx answer has started and deltas may already have reached the caller, so every
  // failure is final. The transport error is checked first, then the decoder's. The decoder is
  // then flushed for a last event before the assembler produces the reply.
  if (!sent) return final_attempt(std::unexpected(transport_text(sent.error())));
  if (!read) return final_attempt(std::unexpected(read.error()));
  if (auto last = decoder.finish(on_event); !last)
    return final_attempt(std::unexpected(last.error()));
  return final_attempt(assembler.finish());
}

// A service may quote the key it was given in its error message.
std::string OpenAiClient::without_key(std::string text) const {
  if (key_.empty()) return text;
  // Replaces each occurrence of the key with "[key]", searching on from where the last replacement
  // began.
  for (auto at = text.find(key_); at != std::string::npos; at = text.find(key_, at)) {
    text.replace(at, key_.size(), "[key]");
  }
  return text;
}

}  // namespace skivra::server::llm
