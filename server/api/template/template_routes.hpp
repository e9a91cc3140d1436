#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::templates {

// GET and PUT "/api/template": the AI summary settings of the caller in the
// acting workspace.
void add_routes(http::Router& router, Services& services);

// The stored form of a PUT body, or the reason it is not acceptable.
std::expected<http::Json, http::BodyError> normalize_settings(const http::Json& body);
http::Json default_settings();

}  // namespace skivra::server::api::templates
