/*
 * Reads and writes account data through SQL on a connection leased from `database_` for the length
 * of each call, and every method passes a query failure back as the error of its Result. A new
 * account is built in steps inside one transaction. find_or_create looks the email up and, only
 * when it is absent, calls create_account. That inserts the workspace and its first subscription
 * (insert_workspace, driven by the single signup_defaults row), then the user, the owner
 * membership and an optional gift grant. The commit is reached only when every step returned
 * without error. Sessions are keyed by a hashed token, and revoking one stamps revoked_at instead
 * of deleting the row.
 */
#include "store/accounts.hpp"

#include <chrono>

#include "crypto/secrets.hpp"

namespace skivra::server::store {
namespace {

// Number of random bytes behind each workspace, user and grant token; the string length that
// results depends on crypto::random_token.
constexpr std::size_t kTokenBytes = 16;

// Reads columns by position, so every user SELECT must list id, token, email, name, language,
// password_hash, default_workspace_id, created_at in this order; a NULL default workspace becomes
// 0.
User read_user(const Query& q) {
  return User{
      .id = q.integer(0),
      .token = q.text(1),
      .email = q.text(2),
      .name = q.text(3),
      .language = q.optional_text(4),
      .password_hash = q.optional_text(5),
      .default_workspace_id = q.optional_integer(6).value_or(0),
      .created_at = q.integer(7),
  };
}

// An empty optional in the result means no row matched, the same case signup_defaults checks with
// `!*row`.
Result<std::optional<User>> first_user(Result<Query> q) {
  return first_row(std::move(q), read_user);
}

// Positional like read_user: workspace id, token, name, logo_url, role, member count, so each
// membership query must select in that order.
Membership read_membership(const Query& q) {
  return {q.integer(0), q.text(1), q.text(2), q.optional_text(3), q.text(4), q.integer(5)};
}

// The one row (id 1) of signup_defaults, which sets the plan and trial of every new workspace and
// the gift of every new user.
struct SignupDefaults {
  std::string plan_name;
  std::string trial_plan_name;
  std::int64_t trial_days = 0;
  std::int64_t gift_seconds = 0;
};

// A missing row is an error rather than a built-in default, so account and workspace creation fail
// instead of creating a workspace without a subscription.
Result<SignupDefaults> signup_defaults(Connection& db) {
  auto row = first_row(
      db.query("SELECT plan_name, trial_plan_name, trial_days, gift_seconds FROM signup_defaults "
               "WHERE id = 1"),
      [](const Query& q) {
        return SignupDefaults{q.text(0), q.text(1), q.integer(2), q.integer(3)};
      });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected("database: signup_defaults has no row");
  return **row;
}

// A new workspace with its first subscription: the sign-up trial when one is
// on, else the base plan for the current month.
Result<std::int64_t> insert_workspace(Connection& db, const SignupDefaults& defaults,
                                      std::string_view name, std::int64_t now) {
  SKIVRA_STORE_CHECK(run(
      db.query("INSERT INTO workspaces (token, name, logo_url, created_at) VALUES (?, ?, NULL, ?)",
               crypto::random_token(kTokenBytes), name, now)));
  // Read straight after the workspace insert, before the subscription insert, which would
  // otherwise be the last inserted row.
  const std::int64_t workspace_id = db.last_insert_id();
  // Trial period ends trial_days whole days after `now`, e.g. 14 days gives now + 1 209 600
  // seconds; zero or negative trial_days falls to the base plan.
  if (defaults.trial_days > 0) {
    SKIVRA_STORE_CHECK(run(
        db.query("INSERT INTO subscriptions (workspace_id, plan_name, status, interval, quantity, "
                 "period_start, period_end, trial_days, source, default_payment_method) "
                 "VALUES (?, ?, 'trialing', 'monthly', 1, ?, ?, ?, 'new_workspace_trial', NULL)",
                 workspace_id, defaults.trial_plan_name, now, now + defaults.trial_days * 86400,
                 defaults.trial_days)));
  } else {
    // The base plan's period is the calendar month holding `now`, not a month from sign-up, so a
    // workspace created mid-month gets a period that began on the 1st.
    const auto [start, end] = month_period(now);
    SKIVRA_STORE_CHECK(run(
        db.query("INSERT INTO subscriptions (workspace_id, plan_name, status, interval, quantity, "
                 "period_start, period_end, trial_days, source, default_payment_method) "
                 "VALUES (?, ?, 'active', 'monthly', 1, ?, ?, NULL, 'signup', NULL)",
                 workspace_id, defaults.plan_name, start, end)));
  }
  return workspace_id;
}

// Opens no transaction of its own and relies on the caller's; it is reached only from
// find_or_create, after the email was found unused.
Result<User> create_account(Connection& db, const NewAccount& account, std::int64_t now) {
  auto defaults = signup_defaults(db);
  if (!defaults) return std::unexpected(defaults.error());

  auto workspace = insert_workspace(
      db, *defaults,
      account.workspace_name.empty() ? account.name + "'s Workspace" : account.workspace_name, now);
  if (!workspace) return std::unexpected(workspace.error());
  const std::int64_t workspace_id = *workspace;

  // Generated here rather than read back after the insert, so the returned User can carry it.
  const std::string user_token = crypto::random_token(kTokenBytes);
  SKIVRA_STORE_CHECK(run(
      db.query("INSERT INTO users (token, email, name, language, password_hash, "
               "default_workspace_id, created_at) VALUES (?, ?, ?, NULL, ?, ?, ?)",
               user_token, account.email, account.name, account.password_hash, workspace_id, now)));
  // Needed for both the owner membership and the gift grant below.
  const std::int64_t user_id = db.last_insert_id();

  SKIVRA_STORE_CHECK(
      run(db.query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                   "VALUES (?, ?, 'owner', ?)",
                   workspace_id, user_id, now)));

  // The gift grant starts unused and has no expiry; with gift_seconds of zero no grant row exists.
  if (defaults->gift_seconds > 0) {
    SKIVRA_STORE_CHECK(
        run(db.query("INSERT INTO grants (token, user_id, source, grant_seconds, "
                     "used_seconds, expires_at, created_at) "
                     "VALUES (?, ?, 'new_user_gift', ?, 0, NULL, ?)",
                     crypto::random_token(kTokenBytes), user_id, defaults->gift_seconds, now)));
  }

  // Built from the inputs instead of a fresh SELECT; language is NULL in the insert, hence
  // nullopt.
  return User{.id = user_id,
              .token = user_token,
              .email = account.email,
              .name = account.name,
              .language = std::nullopt,
              .password_hash = account.password_hash,
              .default_workspace_id = workspace_id,
              .created_at = now};
}

}  // namespace

// Floors to the UTC day, then takes day 1 of that month and day 1 of the following month; adding
// months(1) to a December year_month rolls into January of the next year, so end is always after
// start.
std::pair<std::int64_t, std::int64_t> month_period(std::int64_t now) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds(seconds(now)));
  const year_month month = year_month_day(day).year() / year_month_day(day).month();
  const sys_days start = sys_days(month / 1);
  const sys_days end = sys_days((month + months(1)) / 1);
  return {duration_cast<seconds>(start.time_since_epoch()).count(),
          duration_cast<seconds>(end.time_since_epoch()).count()};
}

// Exact, case-sensitive match as far as the database compares text; callers pass the normalised
// email NewAccount expects.
Result<std::optional<User>> Accounts::user_by_email(std::string_view email) {
  auto db = database_.lease();
  return first_user(db->query(
      "SELECT id, token, email, name, language, password_hash, default_workspace_id, created_at "
      "FROM users WHERE email = ?",
      email));
}

Result<std::optional<User>> Accounts::user_by_id(std::int64_t id) {
  auto db = database_.lease();
  return first_user(db->query(
      "SELECT id, token, email, name, language, password_hash, default_workspace_id, created_at "
      "FROM users WHERE id = ?",
      id));
}

Result<std::optional<User>> Accounts::user_by_token(std::string_view token) {
  auto db = database_.lease();
  return first_user(db->query(
      "SELECT id, token, email, name, language, password_hash, default_workspace_id, created_at "
      "FROM users WHERE token = ?",
      token));
}

// The transaction starts before the lookup so the check for an existing email and the inserts
// happen within it. An existing user is returned without writing anything or committing.
Result<User> Accounts::find_or_create(const NewAccount& account, std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto existing = first_user(db->query(
      "SELECT id, token, email, name, language, password_hash, default_workspace_id, created_at "
      "FROM users WHERE email = ?",
      account.email));
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  auto created = create_account(*db, account, now);
  if (!created) return std::unexpected(created.error());
  SKIVRA_STORE_CHECK(transaction->commit());
  return created;
}

// Same subscription rule as a new account's first workspace, since both go through
// insert_workspace and the same signup_defaults row.
Result<Membership> Accounts::create_workspace(std::int64_t user_id, std::string_view name,
                                              std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto defaults = signup_defaults(*db);
  if (!defaults) return std::unexpected(defaults.error());
  auto workspace = insert_workspace(*db, *defaults, name, now);
  if (!workspace) return std::unexpected(workspace.error());
  SKIVRA_STORE_CHECK(
      run(db->query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                    "VALUES (?, ?, 'owner', ?)",
                    *workspace, user_id, now)));
  // Role and member count are literals: the caller was just made the owner and is the only member,
  // so the row is read back only for token, name and logo. The row exists because it was inserted
  // in this transaction, which is why `**created` is dereferenced without a check.
  auto created = first_row(db->query("SELECT w.id, w.token, w.name, w.logo_url, 'owner', 1 "
                                     "FROM workspaces w WHERE w.id = ?",
                                     *workspace),
                           read_membership);
  if (!created) return std::unexpected(created.error());
  SKIVRA_STORE_CHECK(transaction->commit());
  return std::move(**created);
}

// An unknown id updates no row and still succeeds, as in the other single-column setters below.
Result<void> Accounts::rename_workspace(std::int64_t workspace_id, std::string_view name) {
  auto db = database_.lease();
  return run(db->query("UPDATE workspaces SET name = ? WHERE id = ?", name, workspace_id));
}

// Highest id first.
Result<std::vector<User>> Accounts::recent_users(int limit) {
  auto db = database_.lease();
  return all_rows(
      db->query("SELECT id, token, email, name, language, password_hash, default_workspace_id, "
                "created_at FROM users ORDER BY id DESC LIMIT ?",
                limit),
      read_user);
}

Result<void> Accounts::set_name(std::int64_t user_id, std::string_view name) {
  auto db = database_.lease();
  return run(db->query("UPDATE users SET name = ? WHERE id = ?", name, user_id));
}

Result<void> Accounts::set_language(std::int64_t user_id,
                                    const std::optional<std::string>& language) {
  auto db = database_.lease();
  return run(db->query("UPDATE users SET language = ? WHERE id = ?", language, user_id));
}

Result<void> Accounts::set_password_hash(std::int64_t user_id, std::string_view hash) {
  auto db = database_.lease();
  return run(db->query("UPDATE users SET password_hash = ? WHERE id = ?", hash, user_id));
}

// member_count counts every membership of each workspace, not just this user's; ordered by when
// the user joined, then workspace id.
Result<std::vector<Membership>> Accounts::memberships(std::int64_t user_id) {
  auto db = database_.lease();
  return all_rows(db->query("SELECT w.id, w.token, w.name, w.logo_url, m.role, "
                            "(SELECT COUNT(*) FROM memberships c WHERE c.workspace_id = w.id) "
                            "FROM memberships m JOIN workspaces w ON w.id = m.workspace_id "
                            "WHERE m.user_id = ? ORDER BY m.created_at, w.id",
                            user_id),
                  read_membership);
}

// `m.role != 'owner'` is false (0) for owners, so they sort first, then by join time and user id.
Result<std::vector<WorkspaceMember>> Accounts::members(std::int64_t workspace_id) {
  auto db = database_.lease();
  return all_rows(db->query("SELECT u.token, u.name, u.email, m.role "
                            "FROM memberships m JOIN users u ON u.id = m.user_id "
                            "WHERE m.workspace_id = ? "
                            "ORDER BY m.role != 'owner', m.created_at, u.id",
                            workspace_id),
                  [](const Query& q) {
                    return WorkspaceMember{q.text(0), q.text(1), q.text(2), q.text(3)};
                  });
}

// An unknown token and a workspace the user is not a member of both give an empty optional, so
// callers cannot tell the two apart.
Result<std::optional<Membership>> Accounts::membership(std::int64_t user_id,
                                                       std::string_view workspace_token) {
  auto db = database_.lease();
  return first_row(db->query("SELECT w.id, w.token, w.name, w.logo_url, m.role, "
                             "(SELECT COUNT(*) FROM memberships c WHERE c.workspace_id = w.id) "
                             "FROM workspaces w JOIN memberships m ON m.workspace_id = w.id "
                             "WHERE w.token = ? AND m.user_id = ?",
                             workspace_token, user_id),
                   read_membership);
}

Result<std::optional<Subscription>> Accounts::subscription(std::int64_t workspace_id) {
  auto db = database_.lease();
  return first_row(
      db->query("SELECT plan_name, status, interval, quantity, period_start, period_end, "
                "trial_days, source, default_payment_method FROM subscriptions "
                "WHERE workspace_id = ?",
                workspace_id),
      [](const Query& q) {
        return Subscription{q.text(0),
                            q.text(1),
                            q.text(2),
                            q.integer(3),
                            q.integer(4),
                            q.integer(5),
                            q.optional_integer(6),
                            q.optional_text(7),
                            q.optional_text(8)};
      });
}

// NULL quota columns become empty optionals; models is passed through as text into models_json.
Result<std::optional<Plan>> Accounts::plan(std::string_view name) {
  auto db = database_.lease();
  return first_row(db->query("SELECT name, upload_quota, asr_quota, realtime_session_max_seconds, "
                             "realtime_monthly_session_limit, instant_ai_quota, premium_ai_quota, "
                             "models FROM plans WHERE name = ?",
                             name),
                   [](const Query& q) {
                     return Plan{q.text(0),
                                 q.optional_integer(1),
                                 q.optional_integer(2),
                                 q.optional_integer(3),
                                 q.optional_integer(4),
                                 q.optional_integer(5),
                                 q.optional_integer(6),
                                 q.text(7)};
                   });
}

// The same plan_name insert_workspace gives workspaces created without a trial.
Result<std::string> Accounts::base_plan_name() {
  auto db = database_.lease();
  auto defaults = signup_defaults(*db);
  if (!defaults) return std::unexpected(defaults.error());
  return defaults->plan_name;
}

// Affects only workspaces inserted afterwards; existing subscriptions keep their stored trial_days
// and period_end.
Result<void> Accounts::set_signup_trial_days(int days) {
  auto db = database_.lease();
  return run(db->query("UPDATE signup_defaults SET trial_days = ? WHERE id = 1", days));
}

// A period with no workspace_usage row reads as all zeros, not as an error.
Result<Usage> Accounts::usage(std::int64_t workspace_id, std::int64_t period_start) {
  auto db = database_.lease();
  auto usage = first_row(
      db->query("SELECT uploads, asr_seconds, realtime_sessions, instant_ai, premium_ai "
                "FROM workspace_usage WHERE workspace_id = ? AND period_start = ?",
                workspace_id, period_start),
      [](const Query& q) {
        return Usage{q.integer(0), q.integer(1), q.integer(2), q.integer(3), q.integer(4)};
      });
  if (!usage) return std::unexpected(usage.error());
  return usage->value_or(Usage{});
}

// Oldest grant first, id breaking ties within the same created_at.
Result<std::vector<Grant>> Accounts::grants(std::int64_t user_id) {
  auto db = database_.lease();
  return all_rows(db->query("SELECT token, source, grant_seconds, used_seconds, expires_at "
                            "FROM grants WHERE user_id = ? ORDER BY created_at, id",
                            user_id),
                  [](const Query& q) {
                    return Grant{q.text(0), q.optional_text(1), q.integer(2), q.integer(3),
                                 q.optional_integer(4)};
                  });
}

// The hash is bound as a Blob, and live_session binds it the same way; both sides must match for
// the lookup to find the row.
Result<void> Accounts::add_session(std::int64_t user_id, std::string_view token_hash,
                                   std::string_view method, std::int64_t now,
                                   std::int64_t expires_at) {
  auto db = database_.lease();
  return run(db->query(
      "INSERT INTO sessions (token_hash, user_id, method, created_at, expires_at, revoked_at) "
      "VALUES (?, ?, ?, ?, ?, NULL)",
      Blob{token_hash}, user_id, method, now, expires_at));
}

// A session counts as live while expires_at is strictly greater than now, so it is already expired
// at the second equal to expires_at.
Result<std::optional<SessionOwner>> Accounts::live_session(std::string_view token_hash,
                                                           std::int64_t now) {
  auto db = database_.lease();
  return first_row(db->query("SELECT id, user_id FROM sessions "
                             "WHERE token_hash = ? AND revoked_at IS NULL AND expires_at > ?",
                             Blob{token_hash}, now),
                   [](const Query& q) {
                     return SessionOwner{q.integer(0), q.integer(1)};
                   });
}

// The `revoked_at IS NULL` condition keeps the first revocation time, and changes(), read on the
// same leased connection right after, is true only when this call revoked it; an unknown or
// already revoked session gives false.
Result<bool> Accounts::revoke_session(std::int64_t session_id, std::int64_t now) {
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(run(db->query(
      "UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", now, session_id)));
  return db->changes() > 0;
}

// Returns how many sessions this call newly revoked; sessions already revoked are neither
// restamped nor counted.
Result<int> Accounts::revoke_sessions_except(std::int64_t user_id, std::int64_t kept_session_id,
                                             std::int64_t now) {
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(run(db->query(
      "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND id != ? AND revoked_at IS NULL",
      now, user_id, kept_session_id)));
  return db->changes();
}

}  // namespace skivra::server::store
