#pragma once
// Word error rate of a transcript against what was said: the fewest word
// substitutions, insertions and deletions that turn one into the other,
// divided by the number of words said. Case and punctuation (except the
// apostrophe) do not count.

#include <string>
#include <string_view>
#include <vector>

namespace skivra::server::testing {

std::vector<std::string> normalised_words(std::string_view text);

// 0 for a perfect transcript; may exceed 1 when much is inserted.
double word_error_rate(std::string_view reference, std::string_view hypothesis);

}  // namespace skivra::server::testing
