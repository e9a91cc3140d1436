/*
 * Formats the two display strings that engines write into results: a speaker's chip label from a
 * numeric id, and a clock position from milliseconds.
 */
#include "analysis/engine.hpp"

#include <algorithm>
#include <cstdio>

namespace skivra::server::analysis {

std::string speaker_label(std::string_view speaker_id) {
  // An empty id counts as not numeric, so it gets no label.
  const bool numeric = !speaker_id.empty() &&
                       std::ranges::all_of(speaker_id, [](char c) { return c >= '0' && c <= '9'; });
  return numeric ? "发言人 " + std::string(speaker_id) : std::string();
}

std::string clock_time(std::int64_t ms) {
  // Negative times clamp to zero and leftover milliseconds are dropped, so 309'999 ms becomes 309
  // s, "05:09".
  const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
  const std::int64_t hours = seconds / 3600;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

}  // namespace skivra::server::analysis
