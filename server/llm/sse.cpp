/*
 * Decodes a server-sent-event stream fed in arbitrary pieces. feed keeps an unfinished line in
 * pending_ and hands each complete line to take_line. take_line collects data fields into data_,
 * and a blank line dispatches the joined data to the caller's callback. finish reads a last
 * unterminated line and dispatches any event still open. Lines may end in LF, CR or CR LF.
 */
#include "llm/sse.hpp"

#include <utility>

#include "llm/errors.hpp"

namespace skivra::server::llm {

base::Result<void> EventDecoder::feed(std::string_view piece, const OnEvent& on_event) {
  pending_.append(piece);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    // A CR at the end of what we have may be the first half of CR LF.
    if (pending_[end] == '\r' && end + 1 == pending_.size()) break;
    auto taken = take_line(std::string_view(pending_).substr(start, end - start), on_event);
    // Skips two bytes for CR LF and one otherwise. start moves past the terminator before an error
    // return, so the failing line is not read again.
    start = end + (pending_.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (!taken) {
      // On error, only the lines already read are dropped; the rest of the buffer stays.
      pending_.erase(0, start);
      return taken;
    }
  }
  pending_.erase(0, start);
  // The limit also bounds an unfinished line: the incomplete line plus the collected data may not
  // exceed max_event_bytes_.
  if (pending_.size() + data_.size() > max_event_bytes_) {
    return std::unexpected(std::string(kEventTooLong));
  }
  return {};
}

base::Result<void> EventDecoder::finish(const OnEvent& on_event) {
  if (!pending_.empty()) {
    // A lone CR at the very end was held back by feed as a possible CR LF; at the end of the
    // stream it simply ends the line.
    if (pending_.back() == '\r') pending_.pop_back();
    const std::string last = std::exchange(pending_, {});
    if (auto taken = take_line(last, on_event); !taken) return taken;
  }
  return dispatch(on_event);
}

base::Result<void> EventDecoder::take_line(std::string_view line, const OnEvent& on_event) {
  if (line.empty()) return dispatch(on_event);
  if (line.starts_with(':')) return {};  // a comment, often sent to keep the line open
  const std::size_t colon = line.find(':');
  // Only the exact field name data counts. For a line without a colon, substr(0, npos) is the
  // whole line, so a bare "data" line adds an empty value.
  if (line.substr(0, colon) != "data") return {};
  std::string_view value =
      colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  // Lines of one event are joined with a newline between them: "data: a" then "data:b" give
  // "a\nb".
  if (has_data_) data_.push_back('\n');
  data_.append(value);
  has_data_ = true;
  if (data_.size() > max_event_bytes_) return std::unexpected(std::string(kEventTooLong));
  return {};
}

base::Result<void> EventDecoder::dispatch(const OnEvent& on_event) {
  // A blank line with no data before it, such as after only comments, dispatches nothing.
  if (!has_data_) return {};
  // data_ is emptied before the callback, so an error from it still leaves the decoder ready for
  // the next event.
  const std::string data = std::exchange(data_, {});
  has_data_ = false;
  return on_event(data);
}

}  // namespace skivra::server::llm
