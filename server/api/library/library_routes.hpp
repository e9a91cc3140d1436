#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::library {

// Every call of the meeting library: meetings and guest files, spaces and
// folders, people and companies.
void add_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::library
