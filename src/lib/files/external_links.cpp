#include "lib/files/external_links.hpp"

#include "lib/files/errors.hpp"
#include "lib/files/url_prefix.hpp"

namespace skivra::files {

bool is_web_url(std::string_view url) {
  return starts_with_any_ignoring_case(url, {"https://", "http://"});
}

shell::Result<shell::Json> open_external_url(shell::Opener& opener, const std::string& url) {
  if (!is_web_url(url)) return std::unexpected(std::string(kOnlyWebUrls));
  if (auto opened = opener.open(url); !opened) {
    return std::unexpected(std::string(kOpenUrlFailed) + opened.error());
  }
  return nullptr;
}

}  // namespace skivra::files
