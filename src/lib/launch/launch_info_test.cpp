/*
 * Tests the distribution-channel rule, the launch record's shape, the once-only report under
 * concurrent takes, and the pending checkout slot.
 */
#include "lib/launch/launch_info.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/launch/launch_commands.hpp"

namespace skivra::launch {
namespace {

using shell::Json;

TEST(DistributionChannel, FollowsTheUpdaterEndpoints) {
  struct Case {
    const char* updater;
    const char* channel;
  };
  // One matching endpoint among others is enough. The marker needs its trailing slash, and only
  // string elements of an endpoints array are searched.
  const Case cases[] = {
      {R"({"endpoints":["https://dl.example/desktop/microsoft-store/latest.json"]})",
       "microsoft_store"},
      {R"({"endpoints":["https://dl.example/desktop/stable/latest.json",
                        "https://m.example/microsoft-store/x"]})",
       "microsoft_store"},
      {R"({"endpoints":["https://dl.example/desktop/stable/latest.json"]})", "stable"},
      {R"({"endpoints":["https://dl.example/microsoft-store"]})", "stable"},  // needs both slashes
      {R"({"endpoints":[7, null, {"url":"/microsoft-store/"}]})", "stable"},  // only strings count
      {R"({"endpoints":"https://dl.example/microsoft-store/latest.json"})", "stable"},
      {R"({})", "stable"},
      {"null", "stable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(distribution_channel(Json::parse(c.updater)), c.channel) << c.updater;
  }
}

TEST(LaunchInfo, RecordHasTheDocumentedMembersInOrder) {
  const Json record = launch_info_record(app::compiled_config());
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison pins the order in which the record is
  // written.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "appIdentifier", "distributionChannel",
                                            "operatingSystem", "architecture"}));
  EXPECT_EQ(record["appVersion"], "1.18.0");
  EXPECT_EQ(record["appIdentifier"], "io.skivra");
  // The shipped updater endpoint lives under /microsoft-store/.
  EXPECT_EQ(record["distributionChannel"], "microsoft_store");
  EXPECT_EQ(record["operatingSystem"], "linux");
  // Index 1 is just after the opening brace, so appVersion is serialised first.
  EXPECT_EQ(record.dump().find("\"appVersion\""), 1u);
}

TEST(LaunchInfo, GivenOutExactlyOnceAcrossThreads) {
  LaunchReport report(app::compiled_config());
  std::atomic<int> records{0};
  std::vector<std::thread> threads;
  // Eight threads race on one report. Exactly one may receive the record, and a later take on this
  // thread is null too.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!report.take().is_null()) ++records;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(records.load(), 1);
  EXPECT_TRUE(report.take().is_null());
}

TEST(PendingCheckoutLink, KeepsOnlyTheLatestAndEmptiesOnTake) {
  // A fresh slot holds no link.
  PendingCheckoutLink slot;
  EXPECT_TRUE(take_pending_checkout_link(slot).is_null());
  (void)slot.with([](auto& link) { link = "skivra://checkout-return?a=1"; });
  (void)slot.with([](auto& link) { link = "skivra://checkout-cancel#x"; });
  // The second write replaced the first, and taking it empties the slot.
  EXPECT_EQ(take_pending_checkout_link(slot), Json("skivra://checkout-cancel#x"));
  EXPECT_TRUE(take_pending_checkout_link(slot).is_null());
}

TEST(PendingCheckoutLink, PoisonedSlotGivesNull) {
  PendingCheckoutLink slot;
  (void)slot.with([](auto& link) { link = "skivra://checkout-return"; });
  // The throwing with poisons the slot, so the link stored earlier can no longer be taken.
  try {
    (void)slot.with([](auto&) -> int { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(take_pending_checkout_link(slot).is_null());
}

}  // namespace
}  // namespace skivra::launch
