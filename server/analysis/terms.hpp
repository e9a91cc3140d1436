#pragma once
// The words the local engine counts. English (and other space-separated
// text) gives lower-cased word stems without stop words; Chinese, Japanese
// and Korean text, which has no spaces, gives pairs of neighbouring
// characters. A sentence mixing both gives both.

#include <string>
#include <string_view>
#include <vector>

namespace skivra::server::analysis {

bool is_cjk(char32_t c);
// Whether most letters of `text` are CJK characters.
bool mostly_cjk(std::string_view text);

// The index terms of one sentence, in order, repeats kept.
std::vector<std::string> terms(std::string_view sentence);

// A candidate key phrase: up to three neighbouring content words, or two to
// four neighbouring CJK characters. `key` is what counts as the same phrase
// (word stems), `display` how it is written.
struct Phrase {
  std::string key;
  std::string display;
  std::vector<std::string> terms;  // the index terms it is made of
};
std::vector<Phrase> phrases(std::string_view sentence);

std::string lower_ascii(std::string_view text);

// Whether `lowered` holds `phrase` as whole words (ASCII letters around it
// do not count as a match; CJK text matches anywhere).
bool has_phrase(std::string_view lowered, std::string_view phrase);

}  // namespace skivra::server::analysis
