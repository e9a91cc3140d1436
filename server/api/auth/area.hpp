#pragma once
// What the sign-in calls and the consent page share: their stores, the
// consent requests in flight and the limits on callers. Built by
// auth::add_routes and kept alive by the routes.

#include <mutex>
#include <string>

#include "api/auth/consent_requests.hpp"
#include "api/services.hpp"
#include "api/throttle.hpp"
#include "store/accounts.hpp"
#include "store/codes.hpp"

namespace skivra::server::api::auth {

struct Area {
  explicit Area(Services& services);

  // Unknown addresses still pay for one password verification against this,
  // so the reply time does not tell which addresses have a password.
  const std::string& decoy_password_hash();

  Services& core;
  store::Accounts accounts;
  store::Codes codes;
  ConsentRequests consent_requests;
  Backoff password_accounts;  // keyed by e-mail address
  Backoff password_clients;   // keyed by client_key()
  RateLimit email_clients;    // keyed by client_key()

 private:
  std::once_flag decoy_once_;
  std::string decoy_hash_;
};

}  // namespace skivra::server::api::auth
