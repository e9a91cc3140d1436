/*
 * Computes the word error rate: both texts are reduced to lowercase word lists, and the word-level
 * edit distance between them is divided by the number of reference words.
 */
#include "testing/word_errors.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace skivra::server::testing {

std::vector<std::string> normalised_words(std::string_view text) {
  std::string cleaned;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // In the default C locale, bytes outside ASCII are not alphanumeric, so they split words.
    // "Don't stop, OK?" gives ["don't", "stop", "ok"].
    if (std::isalnum(byte) || c == '\'') {
      cleaned += static_cast<char>(std::tolower(byte));
    } else {
      cleaned += ' ';
    }
  }
  std::istringstream words(cleaned);
  std::vector<std::string> out;
  for (std::string word; words >> word;) out.push_back(word);
  return out;
}

double word_error_rate(std::string_view reference, std::string_view hypothesis) {
  const auto said = normalised_words(reference);
  const auto heard = normalised_words(hypothesis);
  // One row of the edit-distance table at a time.
  std::vector<std::size_t> row(heard.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= said.size(); ++i) {
    // diagonal keeps the previous row's value at j-1. For said "a b c" and heard "a x c", the
    // final cell is 1, so the rate is 1/3.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= heard.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({above + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  // With nothing said, the rate is 0 for an empty transcript and 1 otherwise.
  if (said.empty()) return heard.empty() ? 0.0 : 1.0;
  return static_cast<double>(row.back()) / static_cast<double>(said.size());
}

}  // namespace skivra::server::testing
