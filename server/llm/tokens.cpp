#include "llm/tokens.hpp"

namespace skivra::server::llm {
namespace {

constexpr std::size_t kCharactersPerToken = 4;

// The code point at `at` and its length; a bad sequence reads as one byte.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || at + length > text.size()) return {lead, 1};
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    point = (point << 6) | (next & 0x3F);
  }
  return {point, length};
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) ||  // radicals, CJK punctuation, kana, Han
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // supplementary Han
}

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000; }

}  // namespace

std::size_t estimate_tokens(std::string_view utf8) {
  std::size_t tokens = 0;
  std::size_t run = 0;  // characters of the current non-CJK word
  const auto end_run = [&] {
    tokens += (run + kCharactersPerToken - 1) / kCharactersPerToken;
    run = 0;
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [point, length] = decode(utf8, at);
    at += length;
    if (is_space(point)) {
      end_run();
    } else if (is_cjk(point)) {
      end_run();
      ++tokens;
    } else {
      ++run;
    }
  }
  end_run();
  return tokens;
}

}  // namespace skivra::server::llm
