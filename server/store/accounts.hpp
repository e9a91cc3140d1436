#pragma once
// Users, workspaces, memberships, plans, subscriptions, grants and sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database.hpp"

namespace skivra::server::store {

struct User {
  std::int64_t id = 0;
  std::string token;
  std::string email;
  std::string name;
  std::optional<std::string> language;
  std::optional<std::string> password_hash;
  std::int64_t default_workspace_id = 0;
  std::int64_t created_at = 0;
};

struct Membership {
  std::int64_t workspace_id = 0;
  std::string token;
  std::string name;
  std::optional<std::string> logo_url;
  std::string role;  // "owner", "admin" or "member"
  std::int64_t member_count = 0;
};

// A member as the workspace's members see it.
struct WorkspaceMember {
  std::string user_token;
  std::string name;
  std::string email;
  std::string role;  // "owner", "admin" or "member"
};

struct Plan {
  std::string name;
  std::optional<std::int64_t> upload_quota;
  std::optional<std::int64_t> asr_quota;
  std::optional<std::int64_t> realtime_session_max_seconds;
  std::optional<std::int64_t> realtime_monthly_session_limit;
  std::optional<std::int64_t> instant_ai_quota;
  std::optional<std::int64_t> premium_ai_quota;
  std::string models_json;
};

struct Subscription {
  std::string plan_name;
  std::string status;
  std::string interval;
  std::int64_t quantity = 1;
  std::int64_t period_start = 0;
  std::int64_t period_end = 0;
  std::optional<std::int64_t> trial_days;
  std::optional<std::string> source;
  std::optional<std::string> default_payment_method;
};

struct Usage {
  std::int64_t uploads = 0;
  std::int64_t asr_seconds = 0;
  std::int64_t realtime_sessions = 0;
  std::int64_t instant_ai = 0;
  std::int64_t premium_ai = 0;
};

struct Grant {
  std::string token;
  std::optional<std::string> source;
  std::int64_t grant_seconds = 0;
  std::int64_t used_seconds = 0;
  std::optional<std::int64_t> expires_at;
};

struct SessionOwner {
  std::int64_t session_id = 0;
  std::int64_t user_id = 0;
};

struct NewAccount {
  std::string email;  // already normalised
  std::string name;
  std::optional<std::string> password_hash;
  // Name of the account's first workspace; empty gives "<name>'s Workspace".
  std::string workspace_name = {};
};

// The calendar month (UTC) that contains `now`, as [start, end) epoch seconds:
// the billing period of plans without a provider subscription.
std::pair<std::int64_t, std::int64_t> month_period(std::int64_t now);

class Accounts {
 public:
  explicit Accounts(Database& database) : database_(database) {}

  Result<std::optional<User>> user_by_email(std::string_view email);
  Result<std::optional<User>> user_by_id(std::int64_t id);
  Result<std::optional<User>> user_by_token(std::string_view token);
  // The account of `email`, created with its personal workspace, subscription
  // and sign-up grant when it does not exist yet.
  Result<User> find_or_create(const NewAccount& account, std::int64_t now);
  Result<std::vector<User>> recent_users(int limit);
  // A further workspace owned by `user_id`, with the subscription a new
  // account's workspace gets.
  Result<Membership> create_workspace(std::int64_t user_id, std::string_view name,
                                      std::int64_t now);
  Result<void> rename_workspace(std::int64_t workspace_id, std::string_view name);

  Result<void> set_name(std::int64_t user_id, std::string_view name);
  Result<void> set_language(std::int64_t user_id, const std::optional<std::string>& language);
  Result<void> set_password_hash(std::int64_t user_id, std::string_view hash);

  Result<std::vector<Membership>> memberships(std::int64_t user_id);
  Result<std::optional<Membership>> membership(std::int64_t user_id,
                                               std::string_view workspace_token);
  // Owners first, then by when they joined.
  Result<std::vector<WorkspaceMember>> members(std::int64_t workspace_id);

  Result<std::optional<Subscription>> subscription(std::int64_t workspace_id);
  Result<std::optional<Plan>> plan(std::string_view name);
  // The plan a workspace falls back to when a trial ends.
  Result<std::string> base_plan_name();
  // Changes the trial given to workspaces created from now on.
  Result<void> set_signup_trial_days(int days);
  Result<Usage> usage(std::int64_t workspace_id, std::int64_t period_start);
  Result<std::vector<Grant>> grants(std::int64_t user_id);

  // Sessions are looked up by the SHA-256 of their token.
  Result<void> add_session(std::int64_t user_id, std::string_view token_hash,
                           std::string_view method, std::int64_t now, std::int64_t expires_at);
  Result<std::optional<SessionOwner>> live_session(std::string_view token_hash, std::int64_t now);
  Result<bool> revoke_session(std::int64_t session_id, std::int64_t now);
  Result<int> revoke_sessions_except(std::int64_t user_id, std::int64_t kept_session_id,
                                     std::int64_t now);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
