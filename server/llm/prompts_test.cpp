/*
 * Tests fill_template's placeholder rules case by case. Checks that every compiled-in prompt fills
 * completely with exactly the values its comment in prompts.hpp lists and fails with none. Also
 * checks that an unknown prompt name is reported.
 */
#include "llm/prompts.hpp"

#include <gtest/gtest.h>

namespace skivra::server::llm {
namespace {

TEST(PromptTemplate, FillsNamedPlaceholders) {
  // "unused" shows that values no placeholder names are ignored; "empty" shows that an empty value
  // still replaces its placeholder.
  const TemplateValues values{{"name", "Ada"}, {"n", "3"}, {"empty", ""}, {"unused", "x"}};
  // In "{{{name}}}" the "{{" at 0 gives "{name", which is not a name, so the scan moves one
  // character on and the placeholder starting at 1 yields "{Ada}".
  const struct {
    const char* text;
    const char* filled;
  } rows[] = {
      {"Hello {{name}}.", "Hello Ada."},
      {"{{name}}{{n}}{{name}}", "Ada3Ada"},
      {"[{{empty}}]", "[]"},
      {"no placeholders", "no placeholders"},
      {"JSON stays: {\"a\": {\"b\": 1}}", "JSON stays: {\"a\": {\"b\": 1}}"},
      {"not names: {{ name }} {{Name}} {{}} {{na-me}}",
       "not names: {{ name }} {{Name}} {{}} {{na-me}}"},
      {"unclosed {{name", "unclosed {{name"},
      {"{{{name}}}", "{Ada}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto filled = fill_template(row.text, values);
    ASSERT_TRUE(filled) << filled.error();
    EXPECT_EQ(*filled, row.filled);
  }
}

TEST(PromptTemplate, ValuesAreNotReadAgainAndMissingOnesFail) {
  // The transcript value holds placeholders, one of them without a value, yet filling succeeds
  // because inserted values are never scanned again.
  const auto filled =
      fill_template("A {{transcript}} B {{language}}",
                    {{"transcript", "says {{language}} and {{nothing}}"}, {"language", "en"}});
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(*filled, "A says {{language}} and {{nothing}} B en");
  // "name" has a value, so the error names "age", the first placeholder without one.
  const auto missing = fill_template("{{name}} and {{age}}", {{"name", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::string(kMissingValue) + "age");
}

// Each prompt takes exactly the placeholders its name's comment lists.
TEST(PromptFiles, EachPromptFillsWithItsValues) {
  const TemplateValues common{{"language", "English"}, {"transcript", "[0] A: Hi."}};
  const struct {
    std::string_view name;
    TemplateValues extra;
  } rows[] = {
      {kTitlePrompt, {}},
      {kOverviewPrompt, {{"custom_instructions", "Be brief."}}},
      {kOutlinePrompt, {}},
      {kInsightsPrompt, {{"custom_instructions", ""}, {"questions", "Risks: what could go wrong"}}},
      {kMapPrompt, {{"part", "2"}, {"parts", "5"}}},
      {kReducePrompt, {{"notes", "[0] A greets."}}},
      {kNotesPrompt, {{"notes", "- greet Ann"}}},
  };
  // Adding a prompt file without a matching row here makes the counts differ and the test fail.
  EXPECT_EQ(prompt_files().size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TemplateValues values = row.extra;
    // The reduce prompt takes notes instead of a transcript, so only language is added; an extra
    // transcript value would not appear in the text and would fail the find check below.
    if (row.name == kReducePrompt) {
      values.emplace("language", "English");
    } else {
      values.insert(common.begin(), common.end());
    }
    const auto prompt = build_prompt(row.name, values);
    ASSERT_TRUE(prompt) << prompt.error();
    // No "{{" may survive, which catches any malformed placeholder in a prompt file that would
    // otherwise be kept as written.
    EXPECT_EQ(prompt->find("{{"), std::string::npos);
    for (const auto& [key, value] : values) {
      // Empty values such as the insights row's custom_instructions are skipped, since an empty
      // string is found in any text.
      if (!value.empty()) {
        EXPECT_NE(prompt->find(value), std::string::npos) << key;
      }
    }
    // Without any value each names its first placeholder.
    EXPECT_FALSE(build_prompt(row.name, {}));
  }
  // Even with valid values, an unknown name fails, with the name appended to kNoSuchPrompt.
  EXPECT_EQ(build_prompt("nonsense", common).error(), std::string(kNoSuchPrompt) + "nonsense");
}

}  // namespace
}  // namespace skivra::server::llm
