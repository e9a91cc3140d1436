#pragma once
// Transcript export put together for a running server: the scratch folder
// inside the data folder and the export call.

#include <expected>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "options.hpp"

namespace skivra::server::exports {

std::expected<void, std::string> add_export(const Options& options, http::Router& router,
                                            api::Services& services);

}  // namespace skivra::server::exports
