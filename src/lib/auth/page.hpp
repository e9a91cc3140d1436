// The small page the browser shows after the loopback redirect, and the HTTP
// response that carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::auth {

// The page texts the front end passes in the user's language. Each one is
// used only when it holds more than white space.
struct OAuthPageCopy {
  std::optional<std::string> success_title{};
  std::optional<std::string> success_heading{};
  std::optional<std::string> success_body{};
  std::optional<std::string> failure_title{};
  std::optional<std::string> failure_heading{};
  std::optional<std::string> failure_body{};
};

// From the command's `copy` object (null: no texts). Members that are not
// strings count as absent.
OAuthPageCopy page_copy_from_json(const shell::Json& copy);

struct PageTexts {
  std::string title;
  std::string heading;
  std::string body;
  bool operator==(const PageTexts&) const = default;
};

PageTexts success_texts(const OAuthPageCopy& copy);
PageTexts failure_texts(const OAuthPageCopy& copy);

// The eight-line page, texts escaped, no line end after the last line.
std::string result_page(const PageTexts& texts);

// Status 200 with the page: four header lines (CR LF), an empty line, the page.
std::string http_response(std::string_view page);

}  // namespace skivra::auth
