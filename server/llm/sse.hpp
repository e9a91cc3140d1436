#pragma once
// Server-sent events from a byte stream that arrives in arbitrary pieces:
// lines may be cut anywhere, even inside a UTF-8 sequence, so nothing is
// read before its line is complete. Only `data` fields matter here; several
// data lines of one event are joined with "\n".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace skivra::server::llm {

class EventDecoder {
 public:
  using OnEvent = std::function<base::Result<void>(std::string_view data)>;

  explicit EventDecoder(std::size_t max_event_bytes = 4 * 1024 * 1024)
      : max_event_bytes_(max_event_bytes) {}

  // Calls `on_event` for every event completed by `piece`; stops at the
  // first error, its own (an event over the limit) or one `on_event` returns.
  base::Result<void> feed(std::string_view piece, const OnEvent& on_event);
  // At the end of the stream: an event whose blank line never came still counts.
  base::Result<void> finish(const OnEvent& on_event);

 private:
  base::Result<void> take_line(std::string_view line, const OnEvent& on_event);
  base::Result<void> dispatch(const OnEvent& on_event);

  std::size_t max_event_bytes_;
  std::string pending_;  // bytes of a line not yet complete
  std::string data_;     // data of the event being read
  bool has_data_ = false;
};

}  // namespace skivra::server::llm
