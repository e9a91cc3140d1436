/*
 * Registers one development route that shows the latest mail recorded for an address, wrapped by
 * local_convenience so that it only answers in the local mode.
 */
#include "api/dev/dev_routes.hpp"

#include "api/auth/inputs.hpp"
#include "api/session.hpp"

namespace skivra::server::api::dev {

void add_routes(http::Router& router, Services& services) {
  router.add("GET", "/dev/mailbox",
             local_convenience(services, [&services](const http::Request& request) {
               // The address is normalized first so it matches how the mailbox stores it; a
               // missing parameter goes in as empty text and is refused with 400.
               const auto email = auth::normalize_email(request.query_param("email").value_or(""));
               if (!email) return http::failure(400, "email must be an e-mail address");
               const auto message =
                   services.mailbox.latest(*email, request.query_param("purpose").value_or(""));
               if (!message) return http::failure(404, "no message for this address");
               return http::ok({{"email", message->email},
                                {"purpose", message->purpose},
                                {"code", message->code},
                                {"link", message->link},
                                {"sent_at", message->sent_at}});
             }));
}

}  // namespace skivra::server::api::dev
