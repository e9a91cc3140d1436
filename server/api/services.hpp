#pragma once
// What every handler works with: the stores, the settings of this run, the
// clock and the log. Built once by the server and shared by all threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "api/auth/consent_requests.hpp"
#include "api/auth/mailbox.hpp"
#include "api/throttle.hpp"
#include "crypto/secrets.hpp"
#include "http/envelope.hpp"
#include "log.hpp"
#include "options.hpp"
#include "store/accounts.hpp"
#include "store/codes.hpp"
#include "store/documents.hpp"

namespace skivra::server::api {

struct Settings {
  bool local = false;
  std::string public_url;  // origin of this server as browsers see it
  std::int64_t code_ttl_seconds = 600;
  int max_code_attempts = 5;
  int codes_per_hour = 10;
  std::int64_t session_lifetime_seconds = 90 * 86400;
  std::int64_t authorization_ttl_seconds = 300;  // consent and desktop hand-off codes
  crypto::PasswordCost password_cost = crypto::PasswordCost::interactive();
  // Password guesses: per account, and more per client address, which may be
  // a network of several people. E-mail requests (address look-ups and
  // codes) per client address, besides codes_per_hour per e-mail address;
  // its capacity is --email-requests-per-hour.
  BackoffRule password_per_account{.free_failures = 5};
  BackoffRule password_per_client{.free_failures = 20};
  RateRule email_per_client{.capacity = 50, .period_ms = 3600 * 1000};
  AnalyticsLimits analytics;
};

struct Services {
  Services(store::Database& database, Settings settings_in, Logger& log_in,
           std::function<std::int64_t()> clock_ms_in)
      : settings(std::move(settings_in)),
        accounts(database),
        codes(database),
        templates(database),
        analytics(database),
        mailbox(settings.local, log_in),
        password_accounts(settings.password_per_account),
        password_clients(settings.password_per_client),
        email_clients(settings.email_per_client),
        analytics_clients(
            RateRule{static_cast<double>(settings.analytics.client_bytes_per_minute), 60 * 1000}),
        analytics_total(
            RateRule{static_cast<double>(settings.analytics.total_bytes_per_minute), 60 * 1000}),
        log(log_in),
        clock_ms(std::move(clock_ms_in)) {}

  std::int64_t now() const { return clock_ms() / 1000; }
  std::int64_t now_ms() const { return clock_ms(); }

  // Logs a store failure and answers 500 without its details.
  http::Response internal_error(std::string_view where, std::string_view detail) const {
    log.error("internal", {{"where", where}, {"detail", detail}});
    return http::failure(500, "internal error");
  }

  // Unknown addresses still pay for one password verification against this,
  // so the reply time does not tell which addresses have a password.
  const std::string& decoy_password_hash() {
    std::call_once(decoy_once_, [this] {
      decoy_hash_ = crypto::hash_password(crypto::random_token(16), settings.password_cost)
                        .value_or(std::string());
    });
    return decoy_hash_;
  }

  Settings settings;
  store::Accounts accounts;
  store::Codes codes;
  store::Templates templates;
  store::Analytics analytics;
  auth::Mailbox mailbox;
  auth::ConsentRequests consent_requests;
  Backoff password_accounts;    // keyed by e-mail address
  Backoff password_clients;     // keyed by client_key()
  RateLimit email_clients;      // keyed by client_key()
  RateLimit analytics_clients;  // bytes of events, keyed by client_key()
  RateLimit analytics_total;    // bytes of events, one key for everyone
  Logger& log;
  std::function<std::int64_t()> clock_ms;

 private:
  std::once_flag decoy_once_;
  std::string decoy_hash_;
};

}  // namespace skivra::server::api
