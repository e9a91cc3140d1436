/*
 * Builds the page the browser shows after the loopback redirect and the HTTP response around it.
 * page_copy_from_json takes the optional texts from the command; success_texts and failure_texts
 * replace each missing or blank one with a default; result_page escapes the three texts into a
 * fixed HTML page that http_response wraps with a status line and headers.
 */
#include "lib/auth/page.hpp"

#include <array>

#include "base/html_escape.hpp"

namespace skivra::auth {
namespace {

// Also the fallback for the success heading.
constexpr std::string_view kSuccessTitle = "Sign-in complete";
constexpr std::string_view kFailureTitle = "Authorization failed";
constexpr std::string_view kFailureHeading = "Authorization was not completed";
constexpr std::string_view kBody = "You can close this window and return to the app.";

// Unicode White_Space beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};
constexpr std::string_view kNarrowSpaces = " \t\n\v\f\r";

// Strips one leading space at a time, either a single ASCII byte or a whole sequence from the
// table, and returns false at the first byte that starts neither; empty text counts as blank.
bool blank(std::string_view text) {
  while (!text.empty()) {
    if (kNarrowSpaces.find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1);
      continue;
    }
    bool wide = false;
    for (const std::string_view space : kWideSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        wide = true;
        break;
      }
    }
    if (!wide) return false;
  }
  return true;
}

// A text that is not blank is returned unchanged, leading and trailing spaces kept.
std::string pick(const std::optional<std::string>& given, std::string_view fallback) {
  if (given && !blank(*given)) return *given;
  return std::string(fallback);
}

std::optional<std::string> member(const shell::Json& copy, const char* key) {
  // A copy that is not an object, null included, yields nullopt for every member.
  if (!copy.is_object()) return std::nullopt;
  const auto found = copy.find(key);
  if (found == copy.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

OAuthPageCopy page_copy_from_json(const shell::Json& copy) {
  return OAuthPageCopy{
      .success_title = member(copy, "successTitle"),
      .success_heading = member(copy, "successHeading"),
      .success_body = member(copy, "successBody"),
      .failure_title = member(copy, "failureTitle"),
      .failure_heading = member(copy, "failureHeading"),
      .failure_body = member(copy, "failureBody"),
  };
}

PageTexts success_texts(const OAuthPageCopy& copy) {
  return {pick(copy.success_title, kSuccessTitle), pick(copy.success_heading, kSuccessTitle),
          pick(copy.success_body, kBody)};
}

PageTexts failure_texts(const OAuthPageCopy& copy) {
  return {pick(copy.failure_title, kFailureTitle), pick(copy.failure_heading, kFailureHeading),
          pick(copy.failure_body, kBody)};
}

std::string result_page(const PageTexts& texts) {
  return "<!DOCTYPE html>\n"
         "<html>\n"
         "<head><meta charset=\"utf-8\"><title>" +
         base::html_escape(texts.title) +
         "</title></head>\n"
         "<body style=\"text-align:center;padding-top:80px;font-family:sans-serif;\">\n"
         "<h2>" +
         base::html_escape(texts.heading) +
         "</h2>\n"
         "<p>" +
         base::html_escape(texts.body) +
         "</p>\n"
         "</body>\n"
         "</html>";
}

// Content-Length is the page's byte count, so a multi-byte UTF-8 character counts once per byte.
std::string http_response(std::string_view page) {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(page.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         std::string(page);
}

}  // namespace skivra::auth
