#pragma once

#include <string>
#include <string_view>

namespace skivra::server::http {

// Escapes & < > " ' for text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace skivra::server::http
