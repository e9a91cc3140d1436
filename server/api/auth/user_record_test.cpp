/*
 * Tests subscription roll-over, grant accounting and quota JSON from the user record. Each test
 * builds records by hand at the fixed instant kNow and compares the returned fields. The cases
 * show the rules the header only states in words: where an ended trial lands, when a grant stops
 * counting, and how an unlimited limit looks.
 */
#include "api/auth/user_record.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api::auth {
namespace {

constexpr std::int64_t kNow = 1781524800;  // 2026-06-15T12:00:00Z
constexpr std::int64_t kJune = 1780272000;
constexpr std::int64_t kJuly = 1782864000;

// A business trial ending at `end` and starting 14 days (14 * 86400 seconds) earlier, with no
// payment method in the last field, so an ended one is free to fall back.
store::Subscription trial(std::int64_t end) {
  return {"business",  "trialing", "monthly", 1, end - 14 * 86400, end, 14, "new_workspace_trial",
          std::nullopt};
}

TEST(UserRecord, EffectiveSubscription) {
  const store::Subscription free_may{"free", "active",     "monthly", 1,           1777593600,
                                     kJune,  std::nullopt, "signup",  std::nullopt};
  struct Case {
    const char* name;
    store::Subscription stored;
    std::string plan;
    std::string status;
    std::int64_t start;
    std::int64_t end;
  };
  // Ends one second before kNow, yet the payment method makes effective_subscription leave plan,
  // status and period exactly as stored.
  store::Subscription paid_trial = trial(kNow - 1);
  paid_trial.default_payment_method = "pm_1";
  // The ended trial uses end == kNow, so a trial ending at the very instant counts as ended; the
  // running one ends a day later and keeps its stored period.
  const Case cases[] = {
      {"running trial stays", trial(kNow + 86400), "business", "trialing",
       kNow + 86400 - 14 * 86400, kNow + 86400},
      {"ended trial falls back to the base plan", trial(kNow), "free", "active", kJune, kJuly},
      {"ended trial with a payment method is the provider's business", paid_trial, "business",
       "trialing", kNow - 1 - 14 * 86400, kNow - 1},
      {"lapsed free period rolls to this month", free_may, "free", "active", kJune, kJuly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto current = effective_subscription(c.stored, kNow, "free");
    EXPECT_EQ(current.plan_name, c.plan);
    EXPECT_EQ(current.status, c.status);
    EXPECT_EQ(current.period_start, c.start);
    EXPECT_EQ(current.period_end, c.end);
  }
  // Falling back also clears the trial's source and trial_days, not just its plan and period.
  const auto ended = effective_subscription(trial(kNow), kNow, "free");
  EXPECT_FALSE(ended.source);
  EXPECT_FALSE(ended.trial_days);
}

TEST(UserRecord, GrantsCountUntilTheyExpireOrRunOut) {
  // Expected sums: grants 1800 + 3600 + 100 = 5500, used 600 + 3600 + 100 = 4300, balance 5500 -
  // 4300 = 1200; g3 is left out because it expires at kNow, and g4's 500 used counts as only 100.
  const std::vector<store::Grant> grants = {
      {"g1", "new_user_gift", 1800, 600, std::nullopt},
      {"g2", std::nullopt, 3600, 3600, std::nullopt},  // used up: still counted in the balance
      {"g3", "preset_bundle", 7200, 0, kNow},          // expired now
      {"g4", "vip_subscription", 100, 500, kNow + 1},  // over-used: capped
  };
  EXPECT_TRUE(grant_active(grants[0], kNow));
  EXPECT_FALSE(grant_active(grants[1], kNow));
  EXPECT_FALSE(grant_active(grants[2], kNow));
  EXPECT_FALSE(grant_active(grants[3], kNow));
  // Expiry is exclusive: the same grant is active one second before its expires_at.
  EXPECT_TRUE(grant_active(grants[2], kNow - 1));
  const http::Json balance = grant_balance_json(grants, kNow);
  EXPECT_EQ(balance["grant_seconds"], 1800 + 3600 + 100);
  EXPECT_EQ(balance["used_seconds"], 600 + 3600 + 100);
  EXPECT_EQ(balance["balance_seconds"], 1200);
  EXPECT_EQ(grant_json(grants[1])["source"], nullptr);
  EXPECT_EQ(grant_json(grants[2])["expires_at"], kNow);
}

// A nullopt plan limit becomes JSON null (unlimited), while a limit of 0 stays 0, as asr_quota
// shows.
TEST(UserRecord, QuotaShowsUnlimitedAsNull) {
  const store::Plan plan{"solo", std::nullopt, 0, 14400, std::nullopt, std::nullopt, 100, "{}"};
  const store::Usage usage{3, 60, 2, 9, 1};
  const store::Subscription subscription{"solo", "active",     "monthly",    1,           kJune,
                                         kJuly,  std::nullopt, std::nullopt, std::nullopt};
  const http::Json quota = quota_json(subscription, plan, usage);
  EXPECT_TRUE(quota["upload_quota"].is_null());
  EXPECT_EQ(quota["upload_used"], 3);
  EXPECT_EQ(quota["asr_quota"], 0);
  EXPECT_EQ(quota["realtime_session_max_seconds"], 14400);
  EXPECT_TRUE(quota["realtime_monthly_session_limit"].is_null());
  EXPECT_EQ(quota["realtime_sessions_used_this_month"], 2);
  EXPECT_EQ(quota["premium_ai_quota"], 100);
  EXPECT_EQ(quota["period_start"], kJune);
}

}  // namespace
}  // namespace skivra::server::api::auth
