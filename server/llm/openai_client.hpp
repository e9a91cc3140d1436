#pragma once
// A `Client` for any service that speaks the OpenAI-compatible chat
// completions contract (POST …/v1/chat/completions, streamed as server-sent
// events): hosted ones as well as a model served on this machine. Safe to
// use from several threads at once: each call makes its own connection.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "http/outbound.hpp"
#include "llm/chat.hpp"
#include "llm/retry.hpp"

namespace skivra::server::llm {

struct ClientSettings {
  // The service's address; "/v1/chat/completions" is added unless the path
  // already ends in it (a path ending in "/v1" gets the rest).
  std::string url;
  std::string model;
  std::optional<std::filesystem::path> key_file;  // private to this user
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // Between two pieces of the answer, the first included: a model on a slow
  // machine may think for a while over a long prompt before it writes.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds total_timeout = std::chrono::minutes(15);
  RetryPolicy retry;
  // Asks for token counts at the end of the stream (`stream_options`).
  bool ask_usage = true;
  // How a back-off is waited out; tests record instead of sleeping.
  std::function<void(std::chrono::milliseconds)> wait;
};

class OpenAiClient final : public Client {
 public:
  // Reads the key file, when one is named.
  static base::Result<OpenAiClient> create(ClientSettings settings);

  base::Result<Reply> stream(const Request& request, const OnDelta& on_delta) const override;

 private:
  struct Attempt;

  OpenAiClient() = default;
  static Attempt final_attempt(base::Result<Reply> reply);
  Attempt attempt_once(const http::OutboundPost& post, const OnDelta& on_delta,
                       const std::function<bool()>& keep_going) const;
  std::string without_key(std::string text) const;

  http::Url endpoint_;
  std::string key_;
  ClientSettings settings_;
};

// The JSON body of a streamed chat completion request.
nlohmann::json request_body(const std::string& model, const Request& request, bool ask_usage);

}  // namespace skivra::server::llm
