/*
 * Builds the JSON user record returned for the "me" request: the user's workspaces, the current
 * workspace, its effective subscription, plan quotas with usage, model settings and the user's
 * grant balance. user_record drives the flow. It resolves the current workspace, then calls
 * current_plan, which loads the stored subscription, applies effective_subscription and looks up
 * the matching plan. The small *_json helpers each turn one store record into a JSON object. Any
 * store failure returns an internal_error response tagged "me" instead of a partial record.
 */
#include "api/auth/user_record.hpp"

#include <algorithm>

namespace skivra::server::api::auth {
namespace {

using http::Json;

// Turns an empty optional into JSON null, so the key is still present in the output.
Json nullable(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json models_json(const store::Plan& plan) {
  // With no callback and exceptions off, malformed text yields a discarded value instead of
  // throwing. That value, and any valid JSON that is not an object (an array, say), is replaced by
  // the default below.
  Json models = Json::parse(plan.models_json, nullptr, false);
  if (models.is_discarded() || !models.is_object()) {
    models = {
        {"standard", Json::array()}, {"thinking", Json::array()}, {"default_model", "instant"}};
  }
  return models;
}

}  // namespace

store::Subscription effective_subscription(const store::Subscription& stored, std::int64_t now,
                                           std::string_view base_plan) {
  // Works on a copy, so the stored record is never changed here and the rollover is recomputed on
  // every call.
  store::Subscription current = stored;
  // A trial that has ended with no payment method becomes an active monthly subscription on the
  // base plan, with the trial fields cleared. For example, with period_end 100 and now 150, the
  // plan becomes base_plan and the period becomes month_period(150). With a payment method
  // present, the subscription is returned unchanged.
  if (current.status == "trialing" && current.period_end <= now &&
      !current.default_payment_method) {
    current.plan_name = std::string(base_plan);
    current.status = "active";
    current.interval = "monthly";
    current.trial_days.reset();
    current.source.reset();
    std::tie(current.period_start, current.period_end) = store::month_period(now);
  } else if (current.status == "active" && current.period_end <= now &&
             !current.default_payment_method) {
    std::tie(current.period_start, current.period_end) = store::month_period(now);
  }
  return current;
}

std::expected<std::optional<CurrentPlan>, std::string> current_plan(store::Accounts& accounts,
                                                                    std::int64_t workspace_id,
                                                                    std::int64_t now) {
  auto stored = accounts.subscription(workspace_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::nullopt;
  // The base plan matters only once a trial has ended.
  std::string base_plan;
  // Checks only status and time, not the payment method, so the base plan name can be loaded and
  // then go unused.
  if ((*stored)->status == "trialing" && (*stored)->period_end <= now) {
    auto base = accounts.base_plan_name();
    if (!base) return std::unexpected(base.error());
    base_plan = std::move(*base);
  }
  // The plan is looked up by the effective plan name, so an ended trial reports the base plan's
  // limits. The lookup result is stored as is, and user_record checks it before emitting quotas
  // and models.
  CurrentPlan current{effective_subscription(**stored, now, base_plan), std::nullopt};
  auto plan = accounts.plan(current.subscription.plan_name);
  if (!plan) return std::unexpected(plan.error());
  current.plan = std::move(*plan);
  return current;
}

Json workspace_json(const store::Membership& membership) {
  return {{"token", membership.token},
          {"name", membership.name},
          {"role", membership.role},
          {"logo_url", nullable(membership.logo_url)},
          {"member_count", membership.member_count}};
}

Json subscription_json(const store::Subscription& subscription) {
  return {{"status", subscription.status},
          {"plan_name", subscription.plan_name},
          {"interval", subscription.interval},
          {"quantity", subscription.quantity},
          {"period_start", subscription.period_start},
          {"period_end", subscription.period_end},
          {"trial_days", nullable(subscription.trial_days)},
          {"source", nullable(subscription.source)},
          {"default_payment_method", nullable(subscription.default_payment_method)},
          {"cancel_at_period_end", false}};
}

Json quota_json(const store::Subscription& subscription, const store::Plan& plan,
                const store::Usage& usage) {
  return {{"period_start", subscription.period_start},
          {"period_end", subscription.period_end},
          {"upload_quota", nullable(plan.upload_quota)},
          {"upload_used", usage.uploads},
          {"asr_quota", nullable(plan.asr_quota)},
          {"asr_used", usage.asr_seconds},
          {"realtime_session_max_seconds", nullable(plan.realtime_session_max_seconds)},
          {"realtime_monthly_session_limit", nullable(plan.realtime_monthly_session_limit)},
          {"realtime_sessions_used_this_month", usage.realtime_sessions},
          {"instant_ai_quota", nullable(plan.instant_ai_quota)},
          {"instant_ai_used", usage.instant_ai},
          {"premium_ai_quota", nullable(plan.premium_ai_quota)},
          {"premium_ai_used", usage.premium_ai}};
}

bool grant_active(const store::Grant& grant, std::int64_t now) {
  // Having no expiry means the grant never expires. An expiry equal to now already counts as
  // expired.
  const bool expired = grant.expires_at && *grant.expires_at <= now;
  return !expired && grant.used_seconds < grant.grant_seconds;
}

// Sums every unexpired grant, including used-up ones. Used seconds are capped at the granted
// amount, so an overdrawn grant cannot make the balance negative. For example, 60 granted and 90
// used adds 60 and 60, giving a balance of 0.
Json grant_balance_json(const std::vector<store::Grant>& grants, std::int64_t now) {
  std::int64_t granted = 0;
  std::int64_t used = 0;
  for (const auto& grant : grants) {
    if (grant.expires_at && *grant.expires_at <= now) continue;
    granted += grant.grant_seconds;
    used += std::min(grant.used_seconds, grant.grant_seconds);
  }
  return {{"grant_seconds", granted}, {"used_seconds", used}, {"balance_seconds", granted - used}};
}

Json grant_json(const store::Grant& grant) {
  return {{"token", grant.token},
          {"source", nullable(grant.source)},
          {"expires_at", nullable(grant.expires_at)},
          {"grant_seconds", grant.grant_seconds},
          {"used_seconds", grant.used_seconds}};
}

std::expected<Json, http::Response> user_record(Services& services, const store::User& user,
                                                const std::optional<store::Membership>& preferred) {
  const std::int64_t now = services.now();
  store::Accounts accounts(services.database);
  auto memberships = accounts.memberships(user.id);
  if (!memberships) return std::unexpected(services.internal_error("me", memberships.error()));

  // The current workspace is, in order, the preferred one if the user is still a member, then the
  // default workspace, then the first membership, and otherwise null.
  const store::Membership* current = nullptr;
  if (preferred) {
    auto it =
        std::ranges::find(*memberships, preferred->workspace_id, &store::Membership::workspace_id);
    if (it != memberships->end()) current = &*it;
  }
  if (current == nullptr) {
    auto it = std::ranges::find(*memberships, user.default_workspace_id,
                                &store::Membership::workspace_id);
    if (it != memberships->end()) current = &*it;
  }
  if (current == nullptr && !memberships->empty()) current = &memberships->front();

  Json workspaces = Json::array();
  for (const auto& membership : *memberships) workspaces.push_back(workspace_json(membership));

  // These three keys start as null. They stay null when there is no current workspace, no
  // subscription, or no plan.
  Json record = {{"token", user.token},
                 {"email", user.email},
                 {"name", user.name},
                 {"language", nullable(user.language)},
                 {"workspaces", std::move(workspaces)},
                 {"current_workspace", current ? workspace_json(*current) : Json(nullptr)},
                 {"subscription", nullptr},
                 {"subscription_quota", nullptr},
                 {"models", nullptr}};

  if (current != nullptr) {
    auto found = current_plan(accounts, current->workspace_id, now);
    if (!found) return std::unexpected(services.internal_error("me", found.error()));
    if (*found) {
      const auto& [subscription, plan] = **found;
      // Usage is counted from the effective period start, so a rolled-over subscription shows only
      // usage since its new window began.
      auto usage = accounts.usage(current->workspace_id, subscription.period_start);
      if (!usage) return std::unexpected(services.internal_error("me", usage.error()));
      record["subscription"] = subscription_json(subscription);
      if (plan) {
        record["subscription_quota"] = quota_json(subscription, *plan, *usage);
        record["models"] = models_json(*plan);
      }
    }
  }

  // Grants are looked up per user rather than per workspace, so the balance is added even when
  // there is no current workspace.
  auto grants = accounts.grants(user.id);
  if (!grants) return std::unexpected(services.internal_error("me", grants.error()));
  record["grant_balance"] = grant_balance_json(*grants, now);
  return record;
}

}  // namespace skivra::server::api::auth
