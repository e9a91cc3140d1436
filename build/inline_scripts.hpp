// Inline scripts of the generated HTML pages and their content-security-policy
// hashes, collected while the site is packed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace skivra::assets::gen {

// Bodies of the <script> elements without a src attribute, in document order.
// Scripts inside HTML comments and unterminated scripts are not counted.
std::vector<std::string_view> inline_scripts(std::string_view html);

// "sha256-" followed by the Base64 SHA-256 digest of the bytes.
std::expected<std::string, std::string> csp_hash(std::string_view script);

}  // namespace skivra::assets::gen
