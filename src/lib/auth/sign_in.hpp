// The three sign-in commands and the skivra://auth-callback route. Both
// flows run on worker threads of their own, so the event loop never waits
// for the browser.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "lib/app/module.hpp"
#include "lib/auth/loopback.hpp"
#include "lib/auth/pending.hpp"
#include "lib/bridge/app_link.hpp"
#include "lib/bridge/commands.hpp"

namespace skivra::auth {

using base::LogLine;

// focus_main_window; a failure is only logged.
void focus_after_callback(shell::App& app, const LogLine& log);

class SignIn final : public app::Module {
 public:
  SignIn(shell::Opener& opener, std::string endpoint, LogLine log, ListenerLimits limits = {});
  // Cancels what is pending and waits for the workers.
  ~SignIn() override;
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // The app the loopback flow brings forward after the redirect.
  shell::Status attach(shell::App& app) override {
    app_.attach(app);
    return {};
  }
  // Main thread, when the event loop has ended and before the app is
  // destroyed: cancels what is pending, waits for the workers, and lets go
  // of the app.
  void detach() override;

  // google_oauth_desktop, desktop_web_authorize (workers) and
  // cancel_google_oauth_desktop (main thread).
  void register_commands(bridge::CommandRouter& router) override;

  // The deep-link route for auth callbacks. Main thread.
  void handle_auth_callback(shell::App& app, std::string_view url);

  PendingAuthorization& pending() { return pending_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void spawn(std::function<void()> body);
  void run_on_worker(std::string_view failure, shell::Reply reply,
                     std::function<shell::Result<shell::Json>()> flow);
  FlowEnv env();
  void stop_workers();

  shell::Opener& opener_;
  std::string endpoint_;
  LogLine log_;
  ListenerLimits limits_;
  bridge::AppLink app_;
  std::atomic<bool> shutdown_{false};
  PendingAuthorization pending_;
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

}  // namespace skivra::auth
