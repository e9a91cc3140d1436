// How a request to the application origin is read: which path it asks for
// and whether it is a navigation. Plain text handling, no GTK, so it is unit
// tested on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/navigation_policy.hpp"

namespace skivra::shell::gtk {

using shell::kAppHost;
using shell::kAppScheme;

struct AppTarget {
  std::string host;
  std::string path;  // from the first "/" on, query included, never empty
};

// Splits "app://host/path?query" into host and raw path. Anything that is
// not an "app://" URI gives nothing.
std::optional<AppTarget> split_app_uri(std::string_view uri);

// True for a request that loads a document into a frame. WebKit sends no
// request destination for custom schemes, so this rests on Accept: document
// loads list text/html (or XHTML) explicitly, while scripts, modules, styles,
// images, fetch and XHR send "*/*" or their own types. A destination, when
// present, wins. With neither header the answer is false, so a missing
// script is a 404 instead of a page with status 200.
bool is_navigation_request(std::string_view accept, std::string_view fetch_dest);

}  // namespace skivra::shell::gtk
