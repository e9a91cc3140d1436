/*
 * Table tests for the navigation policy: which URLs count as the application's own origin, the
 * verdict for each kind of navigation in place or in a new window, and how URLs are cut for logs.
 */
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skivra::shell {
namespace {

// The authority after "//" must equal "localhost" ignoring case, so a port, a user part or a
// longer host fails. The scheme and "//" are both required, and a blob URL wrapping the origin is
// not itself an app page.
TEST(AppPage, OnlyTheApplicationOriginCounts) {
  const struct {
    std::string url;
    bool app;
  } cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/app/desktop?handoff=1#x", true},
      {"APP://LocalHost/home", true},
      {"app://localhost?x=1", true},
      {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},
      {"app://user@localhost/", false},
      {"app://evil/", false},
      {"app:localhost/", false},
      {"apps://localhost/", false},
      {"http://localhost/", false},
      {"blob:app://localhost/1234", false},
      {"about:blank", false},
      {"", false},
      {"localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.url), c.app) << c.url;
}

// These cases show the order of checks. Web and mail links open externally even as a new window
// because that check comes first; after the new-window refusal, even about:blank is refused.
// "1http" and "//example.com" have no valid scheme and are refused.
TEST(NavigationVerdict, PagesStayHomeLinksGoOutTheRestIsRefused) {
  using enum NavigationVerdict;
  const struct {
    std::string url;
    bool new_window;
    NavigationVerdict verdict;
  } cases[] = {
      {"app://localhost/app/desktop", false, kLoad},
      {"app://localhost/de/home?tab=2#top", false, kLoad},
      {"about:blank", false, kLoad},
      {"About:Srcdoc", false, kLoad},
      {"blob:app://localhost/5d0c0c4e-0000", false, kLoad},
      // Web and mail links, typed in any case, in place or as a new window.
      {"https://example.com/pricing", false, kOpenExternally},
      {"HTTP://127.0.0.1:8080/x", false, kOpenExternally},
      {"https://example.com/", true, kOpenExternally},
      {"mailto:support@example.com", false, kOpenExternally},
      {"MailTo:support@example.com?subject=Hi", true, kOpenExternally},
      // The program has one window: nothing opens a second one.
      {"app://localhost/app/desktop", true, kRefuse},
      {"about:blank", true, kRefuse},
      // Other origins and schemes never load and never leave the program.
      {"app://evil/", false, kRefuse},
      {"app://localhost:1/", false, kRefuse},
      {"blob:https://example.com/1", false, kRefuse},
      {"file:///etc/passwd", false, kRefuse},
      {"javascript:alert(1)", false, kRefuse},
      {"data:text/html,<script>1</script>", false, kRefuse},
      {"ftp://example.com/", false, kRefuse},
      {"skivra://auth-callback?code=1", false, kRefuse},
      {"about:config", false, kRefuse},
      {"//example.com/x", false, kRefuse},
      {"1http://example.com", false, kRefuse},
      {"", false, kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_verdict(c.url, c.new_window), c.verdict)
        << c.url << (c.new_window ? " (new window)" : "");
  }
}

// Cutting stops at the first '?' or '#', whichever comes first, and then at 200 bytes; a URL with
// neither is only capped, as the 500-byte case shows.
TEST(LoggableUrl, DropsQueryAndFragmentAndCapsLength) {
  EXPECT_EQ(loggable_url("file:///etc/passwd"), "file:///etc/passwd");
  EXPECT_EQ(loggable_url("skivra://auth-callback?code=secret#x"), "skivra://auth-callback");
  EXPECT_EQ(loggable_url("data:a#b"), "data:a");
  EXPECT_EQ(loggable_url(std::string(500, 'a')).size(), 200U);
}

}  // namespace
}  // namespace skivra::shell
