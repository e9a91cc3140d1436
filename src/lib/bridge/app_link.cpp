#include "lib/bridge/app_link.hpp"

namespace skivra::bridge {

void AppLink::attach(shell::App& app) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->state == State::kEnded) return;
  shared_->app = &app;
  shared_->state = State::kAttached;
}

void AppLink::detach() {
  std::lock_guard lock(shared_->mutex);
  shared_->app = nullptr;
  shared_->state = State::kEnded;
}

AppLink::State AppLink::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

bool AppLink::dispatch(std::function<void(shell::App&)> task) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->app == nullptr) return false;
  // Held while queuing, so detach() cannot let the app go mid-call.
  shared_->app->dispatch([shared = shared_, task = std::move(task)] {
    shell::App* app = nullptr;
    {
      std::lock_guard guard(shared->mutex);
      app = shared->app;
    }
    // Runs on the main thread, where detach() also runs: the app cannot go
    // away while the task uses it.
    if (app != nullptr) task(*app);
  });
  return true;
}

}  // namespace skivra::bridge
