/*
 * Tests AppLink on the headless backend, whose run_pending drains the main-thread queue that
 * dispatch feeds. The first test steps one link through waiting, attached and ended and counts
 * which tasks actually run. The second races a sender thread against detach and requires that no
 * queued task runs once detach has returned.
 */
#include "lib/bridge/app_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/headless/headless_backend.hpp"

namespace skivra::bridge {
namespace {

using State = AppLink::State;

shell::AppSpec plain_spec() {
  shell::AppSpec spec;
  spec.main_window = shell::WindowConfig{"main", "Skivra AI", "app/desktop", 1280, 800, true};
  return spec;
}

TEST(AppLink, QueuesForTheAttachedAppAndGoesInertWhenDetached) {
  AppLink link;
  int ran = 0;
  EXPECT_EQ(link.state(), State::kWaiting);
  // Before attach the link is waiting, so dispatch refuses and queues nothing.
  EXPECT_FALSE(link.dispatch([&](shell::App&) { ++ran; }));

  shell::headless::HeadlessBackend backend([&](shell::headless::HeadlessBackend& b) {
    link.attach(b.app());
    EXPECT_EQ(link.state(), State::kAttached);
    shell::App* seen = nullptr;
    EXPECT_TRUE(link.dispatch([&](shell::App& app) {
      seen = &app;
      ++ran;
    }));
    b.run_pending();
    EXPECT_EQ(seen, &b.app());

    // Queued before the end, run after it: nothing happens.
    EXPECT_TRUE(link.dispatch([&](shell::App&) { ++ran; }));
    link.detach();
    b.run_pending();
    EXPECT_FALSE(link.dispatch([&](shell::App&) { ++ran; }));
    link.attach(b.app());  // an ended link stays ended
    EXPECT_EQ(link.state(), State::kEnded);
    EXPECT_FALSE(link.dispatch([&](shell::App&) { ++ran; }));
    b.run_pending();
    b.app().exit(0);
  });
  ASSERT_EQ(backend.run(plain_spec()), 0);
  // Only the task drained while attached counts: the task queued before detach ran nothing, and
  // every later dispatch was refused.
  EXPECT_EQ(ran, 1);
}

TEST(AppLink, NoTaskFromAnotherThreadRunsAfterDetach) {
  constexpr int kSends = 20000;
  AppLink link;
  bool detached = false;  // main thread only, like the tasks
  int ran_after_detach = 0;
  int ran_before = 0;
  std::atomic<int> sent{0};
  shell::headless::HeadlessBackend backend([&](shell::headless::HeadlessBackend& b) {
    link.attach(b.app());
    std::thread sender([&] {
      for (int i = 0; i < kSends; ++i) {
        link.dispatch([&](shell::App&) {
          if (detached) {
            ++ran_after_detach;
          } else {
            ++ran_before;
          }
        });
        ++sent;
      }
    });
    while (ran_before == 0 || sent < kSends / 4) b.run_pending();
    link.detach();
    // Set only after detach returns, so any task that later sees it true has run after detach.
    detached = true;
    sender.join();
    // After the join every send is either queued or refused; this drain runs the queued ones after
    // detach, and each must do nothing.
    b.run_pending();
    b.app().exit(0);
  });
  ASSERT_EQ(backend.run(plain_spec()), 0);
  EXPECT_GT(ran_before, 0);
  EXPECT_EQ(ran_after_detach, 0);
}

}  // namespace
}  // namespace skivra::bridge
