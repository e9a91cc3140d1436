/*
 * Checks term extraction through its public functions: stems without stop words for
 * space-separated text, character pairs for CJK text, phrase display forms, the CJK majority test
 * and whole-word phrase matching. Expected outputs are written out literally, so any change to
 * stemming or stop lists shows up here first.
 */
#include "analysis/terms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace skivra::server::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(Terms, EnglishGivesStemsWithoutStopWordsOrNumbers) {
  // Each case pairs a sentence with its terms in order; repeats stay, so three forms of one stem
  // give "plan" three times.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Let's review the pricing pages.", {"review", "pric", "page"}},
      {"We planned the planning of the plan", {"plan", "plan", "plan"}},
      {"We priced 2 pages, I'll PRICE them again", {"pric", "page", "pric"}},
      {"The companies don't agree", {"company", "agre"}},
      {"Okay, yeah, so um, right.", {}},
      // Curly apostrophes end a word like straight ones.
      {"It\u2019s the database\u2019s replication", {"databas", "replication"}},
  };
  for (const auto& [sentence, expected] : cases) {
    EXPECT_THAT(terms(sentence), ElementsAreArray(expected)) << sentence;
  }
}

TEST(Terms, CjkGivesCharacterPairsWithoutParticlesOrFunctionWords) {
  // Pairs overlap by one character, and those touching the particle are left out, so seven
  // characters give four pairs.
  EXPECT_THAT(terms("转写速度的问题"), ElementsAre("转写", "写速", "速度", "问题"));
  EXPECT_THAT(terms("我们可以"), ElementsAre());
  // Mixed text gives both kinds; punctuation splits the characters.
  EXPECT_THAT(terms("数据库migration，上线"), ElementsAre("migration", "数据", "据库", "上线"));
}

TEST(Terms, PhrasesKeepNamesCapitalisedAndStopAtPunctuation) {
  std::vector<std::string> shown;
  for (const Phrase& p : phrases("Tomorrow the Northwind pilot starts, onboarding later.")) {
    shown.push_back(p.display);
  }
  EXPECT_THAT(shown, ElementsAre("tomorrow", "Northwind", "Northwind pilot",
                                 "Northwind pilot starts", "pilot", "pilot starts", "starts",
                                 "onboarding", "onboarding later", "later"));
}

TEST(Terms, WhichTextIsMostlyCjk) {
  EXPECT_TRUE(mostly_cjk("我们讨论一下 pricing 的问题"));
  EXPECT_FALSE(mostly_cjk("The pricing of 数据 plans"));
  EXPECT_FALSE(mostly_cjk(""));
}

TEST(Terms, PhrasesMatchAsWholeWords) {
  EXPECT_TRUE(has_phrase("sure, i'll do it", "i'll"));
  // Letters on either side block a match, so "ill" inside "will" and "ok" inside "okay" both fail.
  EXPECT_FALSE(has_phrase("we will go", "ill"));
  EXPECT_FALSE(has_phrase("okay then", "ok"));
  EXPECT_TRUE(has_phrase("growth of 15% this month", "%"));
  EXPECT_TRUE(has_phrase("我来负责", "我来"));
}

}  // namespace
}  // namespace skivra::server::analysis
