#pragma once
// What every handler works with: the settings of this run, the database,
// outgoing mail, the clock, the log and the job queue. Built once by the server and shared
// by all threads.

#include <cstdint>
#include <functional>
#include <string>

#include "api/auth/mailbox.hpp"
#include "api/throttle.hpp"
#include "crypto/secrets.hpp"  // PasswordCost
#include "http/envelope.hpp"
#include "jobs/runner.hpp"
#include "log.hpp"
#include "options.hpp"
#include "store/database.hpp"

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

// The shared core. Each area builds its own stores and state from the
// database in its add_routes.
struct Services {
  Services(store::Database& database_in, Settings settings_in, Logger& log_in,
           std::function<std::int64_t()> clock_ms_in)
      : settings(std::move(settings_in)),
        database(database_in),
        mailbox(settings.local, log_in),
        log(log_in),
        clock_ms(std::move(clock_ms_in)) {}

  std::int64_t now() const { return clock_ms() / 1000; }
  std::int64_t now_ms() const { return clock_ms(); }

  // Logs a store failure and answers 500 without its details.
  http::Response internal_error(std::string_view where, std::string_view detail) const {
    log.error("internal", {{"where", where}, {"detail", detail}});
    return http::failure(500, "internal error");
  }

  Settings settings;
  store::Database& database;
  // Outgoing mail: the sign-in codes, and in local mode the mailbox the dev
  // pages read.
  auth::Mailbox mailbox;
  Logger& log;
  std::function<std::int64_t()> clock_ms;
  // The job queue and its workers: areas register handlers with
  // jobs->handle(kind, ...) in add_routes and enqueue with jobs->enqueue.
  // Set by the server before the routes are added.
  server::jobs::Runner* jobs = nullptr;
};

}  // namespace skivra::server::api
