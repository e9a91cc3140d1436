#pragma once

#include <initializer_list>
#include <string_view>

namespace skivra::files {

// True when `text` starts with one of `prefixes`, ASCII letters compared
// without regard to case.
inline bool starts_with_any_ignoring_case(std::string_view text,
                                          std::initializer_list<std::string_view> prefixes) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const std::string_view prefix : prefixes) {
    if (text.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i)
      same = lower(text[i]) == lower(prefix[i]);
    if (same) return true;
  }
  return false;
}

}  // namespace skivra::files
