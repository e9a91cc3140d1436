#pragma once
// Uploaded recordings put together for a running server: file import and
// live recording over one media folder, one signing key and one set of
// speech engines, with the job that transcribes finished live recordings.

#include <expected>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "options.hpp"

namespace skivra::server::live {

std::expected<void, std::string> add_import_and_live(const Options& options, http::Router& router,
                                                     api::Services& services);

}  // namespace skivra::server::live
