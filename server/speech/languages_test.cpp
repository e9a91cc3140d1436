/*
 * Table tests for the language helpers and for the test-side word error rate: each row pairs a
 * client value with the engine key and refusal name it should give, or said and heard text with
 * the rate they should give.
 */
#include "speech/languages.hpp"

#include <gtest/gtest.h>

#include "testing/word_errors.hpp"

namespace skivra::server::speech {
namespace {

TEST(LanguagesTest, KeysAndNames) {
  const struct {
    const char* value;
    const char* key;
    const char* name;
  } rows[] = {
      {"en", "en", "English"},
      {"en-US", "en", "English"},
      {"EN_gb", "en", "English"},
      {"auto", "auto", "auto"},
      {"multi", "auto", "multi"},
      {"", "auto", ""},
      {"zh-CN", "zh", "Chinese"},
      {"zh-CN+en", "zh", "Chinese"},
      {"zh-CN-sichuan", "zh", "Chinese"},
      {"zh-CN-yueyu", "yue", "Cantonese"},
      {"nb", "nb", "Norwegian"},
      {"ga", "ga", "Irish"},
      {"kz", "kz", "Kazakh"},
      {"xx-YY", "xx", "xx-YY"},
  };
  // The value is streamed after each check so a failing row names itself; "xx-YY" shows that an
  // unknown value keeps its name as given but still reduces to its lower-cased first subtag.
  for (const auto& row : rows) {
    EXPECT_EQ(language_key(row.value), row.key) << row.value;
    EXPECT_EQ(language_name(row.value), row.name) << row.value;
  }
  EXPECT_EQ(unavailable_language_text("zh-CN"), "Chinese is not available on this server");
}

TEST(WordErrorsTest, CountsSubstitutionsInsertionsAndDeletions) {
  const struct {
    const char* said;
    const char* heard;
    double rate;
  } rows[] = {
      {"the cat sat", "The cat, sat.", 0.0},
      {"the cat sat", "the bat sat", 1.0 / 3},
      {"the cat sat", "the cat sat down", 1.0 / 3},
      {"the cat sat", "cat sat", 1.0 / 3},
      {"the cat sat", "", 1.0},
      {"a b", "c d e f", 2.0},
      {"it's here", "its here", 0.5},
      {"", "", 0.0},
  };
  // The rate is errors over words said, so "a b" heard as "c d e f" is two substitutions plus two
  // insertions over two words, 2.0; commas, full stops and case do not count, an apostrophe does.
  for (const auto& row : rows) {
    EXPECT_DOUBLE_EQ(testing::word_error_rate(row.said, row.heard), row.rate)
        << row.said << " / " << row.heard;
  }
}

}  // namespace
}  // namespace skivra::server::speech
