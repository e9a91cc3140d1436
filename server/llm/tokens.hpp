#pragma once
// Token counts estimated without the model's tokenizer, to plan requests
// that fit a context window. The estimate errs on the high side:
// - each CJK character (Han, kana, Hangul, CJK punctuation and full-width
//   forms) counts as one token, as common tokenizers spend about one on each;
// - any other run of non-space characters counts one token per started four
//   characters (English averages about 1.3 tokens a word, 4 to 5 letters);
// - white space is free.
// Text that is not valid UTF-8 is counted byte by byte as non-CJK.

#include <cstddef>
#include <string_view>

namespace skivra::server::llm {

std::size_t estimate_tokens(std::string_view utf8);

// What one chat message costs beyond its text (role and framing).
inline constexpr std::size_t kTokensPerMessage = 4;

}  // namespace skivra::server::llm
