// A handle on the running application for parts that outlive it: the
// capture's mixer thread and the sign-in workers. Once the event loop has
// ended it is inert: nothing new reaches the application, and tasks queued
// before then run nothing, so no thread ever calls into a destroyed app.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"

namespace skivra::bridge {

class AppLink {
 public:
  enum class State { kWaiting, kAttached, kEnded };

  AppLink() : shared_(std::make_shared<Shared>()) {}
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  void attach(shell::App& app);
  // Main thread, while the app still exists. Waits for a dispatch that is
  // under way on another thread; afterwards the link stays inert.
  void detach();
  State state() const;

  // Queues `task` for the main thread, where it runs with the app unless the
  // link has been detached by then. False when nothing was queued.
  bool dispatch(std::function<void(shell::App&)> task);

 private:
  // Shared with queued tasks, which may run after the link itself is gone.
  struct Shared {
    mutable std::mutex mutex;
    shell::App* app = nullptr;
    State state = State::kWaiting;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace skivra::bridge
