// Text put into HTML by both programs: the desktop's sign-in result page and
// the server's own pages.
#pragma once

#include <string>
#include <string_view>

namespace skivra::base {

// Escapes & < > " ' for text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace skivra::base
