#pragma once
// The user record of "/api/auth/me" and of every sign-in reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "api/services.hpp"
#include "http/envelope.hpp"
#include "store/accounts.hpp"

namespace skivra::server::api::auth {

// A subscription as it stands at `now`: an ended trial without a payment
// method falls back to `base_plan`, and a lapsed period of a plan without a
// provider rolls over to the current month.
store::Subscription effective_subscription(const store::Subscription& stored, std::int64_t now,
                                           std::string_view base_plan);

struct CurrentPlan {
  store::Subscription subscription;  // as it stands (effective_subscription)
  std::optional<store::Plan> plan;
};
// The workspace's subscription at `now` and its plan; none without a
// subscription. Errors are store failures.
std::expected<std::optional<CurrentPlan>, std::string> current_plan(store::Accounts& accounts,
                                                                    std::int64_t workspace_id,
                                                                    std::int64_t now);

http::Json workspace_json(const store::Membership& membership);
http::Json subscription_json(const store::Subscription& subscription);
http::Json quota_json(const store::Subscription& subscription, const store::Plan& plan,
                      const store::Usage& usage);
// Totals of the grants that have not expired.
http::Json grant_balance_json(const std::vector<store::Grant>& grants, std::int64_t now);
http::Json grant_json(const store::Grant& grant);
// A grant is active until it expires or is used up.
bool grant_active(const store::Grant& grant, std::int64_t now);

// `preferred` is the workspace of the request's header, when the user is in it.
std::expected<http::Json, http::Response> user_record(
    Services& services, const store::User& user, const std::optional<store::Membership>& preferred);

}  // namespace skivra::server::api::auth
