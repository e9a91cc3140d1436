// Which addresses a web view may show. Only the application's own pages are
// shown and reach the commands; web and mail links go to the system's
// handler; everything else is refused. Plain text, no GTK, unit tested.
#pragma once

#include <string_view>

namespace skivra::shell {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";

// What a page that is not the application's own is told when it invokes.
inline constexpr std::string_view kForeignPage =
    "Commands are answered only for the application's own pages";

enum class NavigationVerdict {
  kLoad,            // show it in the view
  kOpenExternally,  // hand it to the system's default handler, the view stays
  kRefuse,          // do nothing (logged)
};

// True for "app://localhost" and any path, query or fragment under it.
bool is_app_page(std::string_view url);

// The decision for a navigation to `url`. `new_window` is a request for
// another window (window.open, target=_blank): the program has only one, so
// such a request never loads anything.
NavigationVerdict navigation_verdict(std::string_view url, bool new_window);

// `url` without its query and fragment, at most `limit` bytes: enough to say
// in a log line what was refused without writing tokens out.
std::string_view loggable_url(std::string_view url, std::size_t limit = 200);

}  // namespace skivra::shell
