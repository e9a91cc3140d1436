/*
 * Assembles a streamed chat completion into one Reply. take is called with each event's data. Text
 * is appended and passed to the callback at once, and tool call fragments gather in calls_ by
 * index. complete_tool_calls moves the gathered calls into the reply in index order once their
 * arguments check as JSON objects; it runs on a finish reason, on [DONE] and in finish. After
 * [DONE], further data is ignored, and finish fails unless [DONE] or a finish reason was seen.
 */
#include "llm/assembly.hpp"

#include "http/outbound.hpp"
#include "llm/errors.hpp"

namespace skivra::server::llm {
namespace {

using Json = nlohmann::json;

// A missing or non-string value reads as empty, so a delta without content adds and emits nothing.
std::string text_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-integer count reads as 0.
std::int64_t count_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

base::Result<void> ReplyAssembler::take(std::string_view data) {
  if (done_) return {};
  if (data == "[DONE]") {
    done_ = true;
    return complete_tool_calls();
  }
  // Parsing does not throw; malformed JSON gives a discarded value, which is not an object and so
  // yields kNotAStream.
  const Json chunk = Json::parse(data, nullptr, false);
  if (!chunk.is_object()) return std::unexpected(std::string(kNotAStream));
  if (chunk.contains("error")) {
    // An empty message still gives a readable error: the prefix followed by "an error".
    const std::string message = http::error_message(data);
    return std::unexpected(std::string(kReportedError) +
                           (message.empty() ? std::string("an error") : message));
  }
  // Usage may come on a chunk whose choices array is empty, as after the finish reason.
  if (const auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object()) {
    reply_.usage = Usage{.prompt_tokens = count_of(*usage, "prompt_tokens"),
                         .completion_tokens = count_of(*usage, "completion_tokens"),
                         .total_tokens = count_of(*usage, "total_tokens")};
  }
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array()) {
    // A chunk without a choices array is accepted only when it carries usage.
    return chunk.contains("usage") ? base::Result<void>()
                                   : std::unexpected(std::string(kNotAStream));
  }
  // One completion is asked for; further choices are not ours.
  for (const Json& choice : *choices) {
    if (!choice.is_object()) return std::unexpected(std::string(kNotAStream));
    // A choice with no index counts as index 0; only an explicit other index is skipped.
    if (const auto index = choice.find("index"); index != choice.end() && *index != 0) continue;
    if (auto taken = take_choice(choice); !taken) return taken;
  }
  return {};
}

base::Result<void> ReplyAssembler::take_choice(const Json& choice) {
  if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
    if (std::string text = text_of(*delta, "content"); !text.empty()) {
      reply_.content += text;
      emit({.text = std::move(text), .tool_call = std::nullopt});
    }
    if (const auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
      for (const Json& piece : *calls) {
        // value() with a null default makes a missing index fail the integer check instead of
        // throwing.
        if (!piece.is_object() || !piece.value("index", Json()).is_number_integer()) {
          return std::unexpected(std::string(kNotAStream));
        }
        // The map's operator[] creates the call on its first fragment, and later fragments of that
        // index append to it: "find_" then "meeting" gives "find_meeting".
        ToolCall& call = calls_[piece["index"].get<std::int64_t>()];
        // The id is set, not appended, and only when a fragment carries a non-empty one.
        if (std::string id = text_of(piece, "id"); !id.empty()) call.id = std::move(id);
        if (const auto function = piece.find("function");
            function != piece.end() && function->is_object()) {
          call.name += text_of(*function, "name");
          call.arguments += text_of(*function, "arguments");
        }
      }
    }
  }
  if (std::string reason = text_of(choice, "finish_reason"); !reason.empty()) {
    reply_.finish_reason = std::move(reason);
    // Completing on the finish reason hands the calls to the callback before [DONE]; calls_ is
    // then empty, so later completions add nothing twice.
    return complete_tool_calls();
  }
  return {};
}

// The arguments are checked here so that a caller can parse them without a
// second failure path.
base::Result<void> ReplyAssembler::complete_tool_calls() {
  for (auto& [index, call] : calls_) {
    // A call that streamed no arguments gets "{}", which passes the object check below.
    if (call.arguments.empty()) call.arguments = "{}";
    if (!Json::parse(call.arguments, nullptr, false).is_object()) {
      return std::unexpected(std::string(kToolArgumentsNotJson));
    }
    emit({.text = {}, .tool_call = call});
    // calls_ is cleared after the loop, so the moved-from entries are never read again.
    reply_.tool_calls.push_back(std::move(call));
  }
  calls_.clear();
  return {};
}

base::Result<Reply> ReplyAssembler::finish() {
  // Either [DONE] or a finish reason marks the stream as whole; any calls still pending are
  // completed here.
  if (!done_ && reply_.finish_reason.empty()) return std::unexpected(std::string(kBrokeOff));
  if (auto completed = complete_tool_calls(); !completed) return std::unexpected(completed.error());
  return std::move(reply_);
}

}  // namespace skivra::server::llm
