/*
 * Table-driven tests of the two request readers. Each case holds its input and the expected
 * result, and every failure message prints the input.
 */
#include "shell/gtk/app_request.hpp"

#include <gtest/gtest.h>

namespace skivra::shell::gtk {
namespace {

TEST(SplitAppUri, KeepsTheRawPathWithItsQuery) {
  struct Case {
    std::string_view uri;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // The cases cover the scheme in upper case, an empty path, a query with no slash, a fragment
  // that is dropped, and the single-slash "app:/" form, which fails the prefix check.
  const Case cases[] = {
      {"app://localhost/app/desktop", {{"localhost", "/app/desktop"}}},
      {"app://localhost/", {{"localhost", "/"}}},
      {"app://localhost", {{"localhost", "/"}}},
      {"app://localhost?x=1", {{"localhost", "/?x=1"}}},
      {"app://localhost/a%20b.js?v=2", {{"localhost", "/a%20b.js?v=2"}}},
      {"app://localhost/page#part", {{"localhost", "/page"}}},
      {"APP://LocalHost/x", {{"LocalHost", "/x"}}},
      {"app://other.host/x", {{"other.host", "/x"}}},
      {"app:/localhost/x", std::nullopt},
      {"https://localhost/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = split_app_uri(c.uri);
    // ASSERT_EQ ends the test at the first mismatch in presence, so the expected optional is never
    // dereferenced when it is empty.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.uri;
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->first) << c.uri;
    EXPECT_EQ(got->path, c.want->second) << c.uri;
  }
}

TEST(IsNavigationRequest, DocumentsOnly) {
  struct Case {
    std::string_view accept;
    std::string_view dest;
    bool want;
  };
  const Case cases[] = {
      // What WebKit sends for a document load, and for subresources.
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "", true},
      {"application/xhtml+xml", "", true},
      {"TEXT/HTML ; charset=utf-8", "", true},
      {"*/*", "", false},
      {"text/css,*/*;q=0.1", "", false},
      {"image/webp,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5", "", false},
      {"application/json", "", false},
      {"", "", false},
      // Explicitly refused HTML is not a navigation.
      {"text/html;q=0, */*", "", false},
      {"text/html;q=0.0", "", false},
      {"text/html;q=0.5", "", true},
      // text/htmlx is another type.
      {"text/htmlx", "", false},
      // A destination, when sent, decides.
      {"*/*", "document", true},
      {"*/*", "iframe", true},
      {"text/html", "script", false},
      {"text/html", "empty", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_navigation_request(c.accept, c.dest), c.want)
        << "accept=" << c.accept << " dest=" << c.dest;
  }
}

}  // namespace
}  // namespace skivra::shell::gtk
