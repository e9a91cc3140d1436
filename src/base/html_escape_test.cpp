/*
 * Checks that html_escape turns each of & < > " ' into its entity. Plain and empty text must pass
 * through unchanged, and an existing entity must be escaped again rather than left alone.
 */
#include "base/html_escape.hpp"

#include <gtest/gtest.h>

namespace skivra::base {
namespace {

TEST(HtmlEscape, EscapesTheFiveSpecialCharacters) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {R"(<b>Tom & "Jerry's"</b>)", "&lt;b&gt;Tom &amp; &quot;Jerry&#39;s&quot;&lt;/b&gt;"},
      {"<b>\"Tom\" & 'Jerry'</b>", "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;"},
      {"plain", "plain"},
      {"", ""},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace skivra::base
