/*
 * Reads requests to the app scheme with plain string_view scanning. split_app_uri takes the host
 * and raw path from a URI. is_navigation_request first trusts a request destination, and only when
 * none is sent does it scan the Accept list for an HTML or XHTML range that isn't refused.
 */
#include "shell/gtk/app_request.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace skivra::shell::gtk {
namespace {

std::string_view trim(std::string_view text) {
  // Only spaces and tabs count as blanks here.
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Compares ASCII letters without regard to case. The unsigned char cast keeps tolower
           // defined for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A media range with "q=0" is a refusal, not an acceptance.
bool refused(std::string_view params) {
  while (!params.empty()) {
    const auto semicolon = params.find(';');
    const std::string_view param = trim(params.substr(0, semicolon));
    params =
        semicolon == std::string_view::npos ? std::string_view{} : params.substr(semicolon + 1);
    // A parameter needs at least one character after "q=". If strtod parses nothing, as with
    // "q=abc", the range is not refused. "q=0" and "q=0.0" refuse it, while "q=0.5" does not.
    if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      const std::string value(trim(param.substr(2)));
      char* end = nullptr;
      const double q = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && q <= 0.0) return true;
    }
  }
  return false;
}

bool accepts_document(std::string_view accept) {
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    const std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    const auto semicolon = range.find(';');
    const std::string_view type = trim(range.substr(0, semicolon));
    const std::string_view params =
        semicolon == std::string_view::npos ? std::string_view{} : range.substr(semicolon + 1);
    if ((iequals(type, "text/html") || iequals(type, "application/xhtml+xml")) &&
        !refused(params)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<AppTarget> split_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kAppScheme) + "://";
  if (uri.size() < prefix.size() || !iequals(uri.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(prefix.size());
  const auto host_end = rest.find_first_of("/?#");
  AppTarget target;
  target.host = std::string(rest.substr(0, host_end));
  rest = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  target.path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  return target;
}

bool is_navigation_request(std::string_view accept, std::string_view fetch_dest) {
  fetch_dest = trim(fetch_dest);
  // A destination that is sent decides alone: "script" or "empty" gives false even when Accept
  // names text/html.
  if (!fetch_dest.empty()) {
    return iequals(fetch_dest, "document") || iequals(fetch_dest, "iframe") ||
           iequals(fetch_dest, "frame");
  }
  return accepts_document(accept);
}

}  // namespace skivra::shell::gtk
