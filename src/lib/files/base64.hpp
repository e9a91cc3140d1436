// Strict standard Base64 (RFC 4648 alphabet with "=" padding): no white
// space, no missing or extra padding, no stray bits in the last symbol. An
// export must arrive exactly as encoded, so anything looser is refused.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::files {

shell::Result<std::string> decode_base64(std::string_view text);

}  // namespace skivra::files
