#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::workspaces {

// GET "/api/workspaces/members": the members of the acting workspace, for
// every member of it.
void add_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::workspaces
