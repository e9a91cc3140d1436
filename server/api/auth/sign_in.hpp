#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::auth {

// The "/api/auth/..." calls, and in local mode the consent page and its
// identity script.
void add_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::auth
