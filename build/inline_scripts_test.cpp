/*
 * Table-driven checks of inline_scripts over tag, attribute, comment and termination edge cases,
 * plus known-answer checks of csp_hash. Each case names what it covers, and the expected bodies
 * are compared exactly, whitespace included. Cases expecting an empty list check that false
 * matches and unterminated input yield nothing.
 */
#include "inline_scripts.hpp"

#include <gtest/gtest.h>

namespace skivra::assets::gen {
namespace {

TEST(InlineScripts, FindsTheBodiesOfScriptsWithoutSrc) {
  struct Case {
    const char* what;
    std::string_view html;
    std::vector<std::string_view> scripts;
  };
  const std::vector<Case> cases = {
      {"plain", "<script>a()</script>", {"a()"}},
      {"attributes and type", "<script type=\"module\" async>b()</script>", {"b()"}},
      {"data block counts too",
       "<script type=\"application/json\" id=d>{\"x\":1}</script>",
       {"{\"x\":1}"}},
      {"external skipped", "<script src=\"/_nuxt/a.js\"></script><script>c()</script>", {"c()"}},
      {"SRC in capitals", "<SCRIPT SRC=/a.js></SCRIPT><Script>d()</sCrIpT >", {"d()"}},
      {"'>' inside a quoted value", "<script data-x=\"a>b\" nonce='1>2'>e()</script>", {"e()"}},
      {"src-like value is not src", "<script data-src=\"x\" title=\"src\">f()</script>", {"f()"}},
      {"whitespace kept exactly", "<script>\n  g();\n</script>", {"\n  g();\n"}},
      {"empty body", "<script></script>", {""}},
      {"markup inside the script",
       "<script>h('<div>', \"<!--\")</script>",
       {"h('<div>', \"<!--\")"}},
      {"in a comment", "<!-- <script>no()</script> --><script>i()</script>", {"i()"}},
      {"other element", "<scripts>no()</scripts><script-x>no()</script-x>", {}},
      {"unterminated", "<script>j()</script><script>lost()", {"j()"}},
      {"unterminated tag", "<script type=\"a>", {}},
      {"several in order",
       "<head><script>1</script></head><body><script defer>2</script><script>3</script>",
       {"1", "2", "3"}},
  };
  // The case's what is printed on failure, so the failing case can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.what;
}

TEST(InlineScripts, HashesAsContentSecurityPolicySources) {
  // Known answers, computed with `openssl dgst -sha256 -binary | base64`.
  EXPECT_EQ(csp_hash("alert(1)").value(), "sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=");
  // The hash of zero bytes: an empty script body still gets a valid source.
  EXPECT_EQ(csp_hash("").value(), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

}  // namespace
}  // namespace skivra::assets::gen
