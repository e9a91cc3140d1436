/*
 * Registers every library route on one router by handing it in turn to the meeting, space and
 * people route groups.
 */
#include "api/library/library_routes.hpp"

#include "api/library/meeting_routes.hpp"
#include "api/library/people_routes.hpp"
#include "api/library/space_routes.hpp"

namespace skivra::server::api::library {

void add_routes(http::Router& router, Services& services) {
  add_meeting_routes(router, services);
  add_space_routes(router, services);
  add_people_routes(router, services);
}

}  // namespace skivra::server::api::library
