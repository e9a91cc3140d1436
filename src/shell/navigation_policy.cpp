#include "shell/navigation_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace skivra::shell {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The scheme in lower case, or an empty text when `url` does not start with
// one (letter, then letters, digits, "+", "-" or ".", then ":").
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool allowed = std::isalpha(c) != 0 ||
                         (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

}  // namespace

bool is_app_page(std::string_view url) {
  if (scheme_of(url) != kAppScheme) return false;
  std::string_view rest = url.substr(kAppScheme.size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority is the host alone: no user, no port.
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return equal_ignoring_case(host, kAppHost);
}

NavigationVerdict navigation_verdict(std::string_view url, bool new_window) {
  const std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    return NavigationVerdict::kOpenExternally;
  }
  if (new_window) return NavigationVerdict::kRefuse;
  if (is_app_page(url)) return NavigationVerdict::kLoad;
  // Empty documents and blobs the application's own pages made keep its origin.
  if (equal_ignoring_case(url, "about:blank") || equal_ignoring_case(url, "about:srcdoc")) {
    return NavigationVerdict::kLoad;
  }
  if (scheme == "blob" && is_app_page(url.substr(scheme.size() + 1))) {
    return NavigationVerdict::kLoad;
  }
  return NavigationVerdict::kRefuse;
}

std::string_view loggable_url(std::string_view url, std::size_t limit) {
  return url.substr(0, std::min(url.find_first_of("?#"), limit));
}

}  // namespace skivra::shell
