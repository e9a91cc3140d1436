#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::library {

// People and companies met in the caller's meetings, and their recordings
// ("/api/people", "/api/companies").
void add_people_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::library
