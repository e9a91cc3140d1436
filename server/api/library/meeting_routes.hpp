#pragma once

#include "api/services.hpp"
#include "http/router.hpp"

namespace skivra::server::api::library {

// The caller's meetings ("/api/audios"), the home feed, search over titles
// and transcripts, and the guest files: their paid state and the hand-over
// to the account after sign-in.
void add_meeting_routes(http::Router& router, Services& services);

}  // namespace skivra::server::api::library
