#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::library {

// The spaces of the caller ("/api/space/list"), their folders and meetings,
// folder changes and which folders hold a meeting ("/api/folder/...").
void add_space_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::library
