// Base64 (RFC 4648) for every layer, over OpenSSL's EVP block coder. Decoding
// is strict: no white space, no missing or extra padding, no stray bits in the
// last symbol. What arrives must be exactly what was encoded.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace skivra::base {

// Standard alphabet with "=" padding.
std::string base64(std::string_view bytes);
Result<std::string> decode_base64(std::string_view text);

// URL-safe alphabet ("-" and "_"), without padding.
std::string base64url(std::string_view bytes);
Result<std::string> decode_base64url(std::string_view text);

}  // namespace skivra::base
