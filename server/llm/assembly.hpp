#pragma once
// Builds one reply from the events of a streamed chat completion: text
// pieces are passed on as they come, tool calls (whose id, name and
// arguments arrive in fragments, keyed by their index) once complete.

#include <map>
#include <string_view>

#include "base/result.hpp"
#include "llm/chat.hpp"

namespace skivra::server::llm {

class ReplyAssembler {
 public:
  explicit ReplyAssembler(const OnDelta& on_delta) : on_delta_(on_delta) {}

  // The data of one event: a JSON chunk or the closing "[DONE]".
  base::Result<void> take(std::string_view data);
  // The reply once the stream has ended; one that ended before the model
  // finished is an error.
  base::Result<Reply> finish();

 private:
  base::Result<void> take_choice(const nlohmann::json& choice);
  base::Result<void> complete_tool_calls();
  void emit(const Delta& delta) const {
    if (on_delta_) on_delta_(delta);
  }

  const OnDelta& on_delta_;
  Reply reply_;
  std::map<std::int64_t, ToolCall> calls_;  // being assembled, by index
  bool done_ = false;
};

}  // namespace skivra::server::llm
