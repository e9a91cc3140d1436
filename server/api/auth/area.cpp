/*
 * Builds the sign-in area from the shared services. It also makes a decoy password hash once per
 * Area, from a random token at the configured cost.
 */
#include "api/auth/area.hpp"

#include "crypto/secrets.hpp"

namespace skivra::server::api::auth {

Area::Area(Services& services)
    : core(services),
      accounts(services.database),
      codes(services.database),
      password_accounts(services.settings.password_per_account),
      password_clients(services.settings.password_per_client),
      email_clients(services.settings.email_per_client) {}

const std::string& Area::decoy_password_hash() {
  // call_once makes concurrent first callers wait for a single hash, and later calls just return
  // the stored string.
  std::call_once(decoy_once_, [this] {
    decoy_hash_ = crypto::hash_password(crypto::random_token(16), core.settings.password_cost)
                      .value_or(std::string());
  });
  return decoy_hash_;
}

}  // namespace skivra::server::api::auth
