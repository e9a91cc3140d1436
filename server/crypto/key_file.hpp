#pragma once
// Keys for outside services are read from files that only this user may
// read, so a key never sits on a command line, in the environment or in a
// file the whole machine can see.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace skivra::server::crypto {

// The key in `file` without surrounding white space. The file must be a
// regular file owned by this user that group and others can neither read
// nor write, and the key must not be empty.
base::Result<std::string> read_key_file(const std::filesystem::path& file);

// A key the server keeps for itself: read from `file`, or, when there is no
// such file yet, `bytes` random bytes written there (Base64url, mode 0600)
// and returned.
base::Result<std::string> read_or_make_key_file(const std::filesystem::path& file,
                                                std::size_t bytes);

}  // namespace skivra::server::crypto
