#pragma once

#include <memory>
#include <string_view>

#include "api/auth/area.hpp"
#include "http/router.hpp"

namespace skivra::server::api::auth {

// Same path as the identity provider's authorization endpoint, so clients
// only swap the origin.
inline constexpr std::string_view kConsentPath = "/o/oauth2/v2/auth";

// Registered by add_routes, which builds the area the consent page shares
// with the sign-in calls.
void add_consent_routes(http::Router& router, const std::shared_ptr<Area>& area);

}  // namespace skivra::server::api::auth
