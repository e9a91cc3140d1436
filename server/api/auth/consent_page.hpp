#pragma once

#include <string_view>

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::auth {

// Same path as the identity provider's authorization endpoint, so clients
// only swap the origin.
inline constexpr std::string_view kConsentPath = "/o/oauth2/v2/auth";

void add_consent_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::auth
