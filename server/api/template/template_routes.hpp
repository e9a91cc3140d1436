#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::templates {

// GET and PUT "/api/template": the AI summary settings of the caller in the
// acting workspace.
void add_routes(http::Router& router, Services& services);

// The stored form of a PUT body, or the reply refusing it.
std::expected<http::Json, http::Response> normalize_settings(std::string_view body);
http::Json default_settings();

}  // namespace skivra::server::api::templates
