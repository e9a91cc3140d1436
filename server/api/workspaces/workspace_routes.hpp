#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::workspaces {

// The members of the acting workspace (list, invite by e-mail, change a
// role, remove or leave), renaming it, creating another workspace and
// accepting an invitation. Each call checks the caller's membership and
// role afresh, so a removed member is refused at once.
void add_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::workspaces
