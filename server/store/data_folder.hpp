#pragma once
// The data folder holds password hashes and sessions, so only this user may
// write to it. An existing folder is checked, never changed: a chmod through
// a mistyped path or a symbolic link could open up someone else's folder.

#include <filesystem>

#include "store/database.hpp"

namespace skivra::server::store {

// Creates `folder` (and missing parents) with mode 0700, or checks an
// existing one: a directory owned by this user that neither group nor others
// may write to.
Result<void> prepare_data_folder(const std::filesystem::path& folder);

}  // namespace skivra::server::store
