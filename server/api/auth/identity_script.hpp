#pragma once

#include <string>
#include <string_view>

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::auth {

// Same path as the identity provider's script, so the front end only swaps
// the origin.
inline constexpr std::string_view kIdentityScriptPath = "/gsi/client";

// The script's text for a server whose consent page is at `consent_url`.
std::string identity_script(std::string_view consent_url);

void add_identity_script_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::auth
