// open_external_url: web pages leave the app window for the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "shell/services.hpp"

namespace skivra::files {

// True for http:// and https:// addresses, scheme in any letter case.
bool is_web_url(std::string_view url);

// Opens a web address, unchanged, with the system's default handler.
shell::Result<shell::Json> open_external_url(shell::Opener& opener, const std::string& url);

}  // namespace skivra::files
