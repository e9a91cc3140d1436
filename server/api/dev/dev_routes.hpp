#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::dev {

// GET "/dev/mailbox?email=...": the latest code sent to that address
// (local mode, loopback clients only).
void add_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::dev
