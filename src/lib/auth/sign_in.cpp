/*
 * Wires the sign-in commands to worker threads and tears them down. Each async command spawns a
 * worker that runs its flow through run_guarded and answers the reply with the result or an error
 * text, while cancellation and the deep-link callback run on the main thread against the same
 * pending slot. stop_workers sets the shutdown flag, cancels the pending entry to wake a waiting
 * flow, and joins every worker.
 */
#include "lib/auth/sign_in.hpp"

#include <exception>

#include "lib/app/focus.hpp"
#include "lib/auth/errors.hpp"
#include "lib/auth/web_authorize.hpp"

namespace skivra::auth {
namespace {

using Flow = std::function<shell::Result<shell::Json>()>;

shell::Result<shell::Json> run_guarded(std::string_view failure, const Flow& flow) {
  try {
    return flow();
  } catch (const std::exception& error) {
    // Exceptions become the failure prefix plus what(), so the reply still gets an answer.
    return std::unexpected(std::string(failure) + error.what());
  } catch (...) {
    return std::unexpected(std::string(failure) + "unknown error");
  }
}

}  // namespace

void focus_after_callback(shell::App& app, const LogLine& log) {
  auto focused = app::focus_main_window(app);
  // log may be empty, and then a failed focus goes unreported.
  if (!focused && log) log(std::string(kFocusFailed) + focused.error());
}

SignIn::SignIn(shell::Opener& opener, std::string endpoint, LogLine log, ListenerLimits limits)
    : opener_(opener), endpoint_(std::move(endpoint)), log_(std::move(log)), limits_(limits) {}

SignIn::~SignIn() { stop_workers(); }

void SignIn::detach() {
  stop_workers();
  // Workers are joined before the app link is let go, so none of them is still running when it
  // goes.
  app_.detach();
}

void SignIn::stop_workers() {
  shutdown_.store(true);
  (void)cancel_authorization(pending_);
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workers_mutex_);
    // The list is moved out under the lock and the workers are joined without holding it.
    workers = std::move(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

FlowEnv SignIn::env() {
  return FlowEnv{
      .pending = pending_,
      .opener = opener_,
      .endpoint = endpoint_,
      // The loopback flow runs on a worker; windows belong to the main thread.
      .focus =
          [this] {
            app_.dispatch([log = log_](shell::App& app) { focus_after_callback(app, log); });
          },
      .shutdown = &shutdown_,
  };
}

void SignIn::spawn(std::function<void()> body) {
  std::lock_guard lock(workers_mutex_);
  // Finished workers are joined and removed first; done turns true only after body returns, so
  // these joins return promptly.
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), done] {
    body();
    done->store(true);
  });
  workers_.push_back({std::move(thread), std::move(done)});
}

void SignIn::run_on_worker(std::string_view failure, shell::Reply reply, Flow flow) {
  try {
    // reply is copied into the worker, and if starting the thread throws, the reply is answered
    // here instead.
    spawn([failure, reply, flow = std::move(flow)] { reply(run_guarded(failure, flow)); });
  } catch (const std::exception& error) {
    reply(std::unexpected(std::string(failure) + error.what()));
  }
}

void SignIn::register_commands(bridge::CommandRouter& router) {
  router.on_async("google_oauth_desktop", [this](const shell::Json& args, shell::Reply reply) {
    run_on_worker(kGoogleTaskFailed, std::move(reply), [this, args] {
      return run_loopback_flow(env(), LoopbackRequest::from_args(args), limits_);
    });
  });
  router.on_async("desktop_web_authorize", [this](const shell::Json& args, shell::Reply reply) {
    run_on_worker(kDesktopTaskFailed, std::move(reply),
                  [this, args] { return run_web_flow(env(), WebRequest::from_args(args)); });
  });
  router.on("cancel_google_oauth_desktop",
            [this](const shell::Json&) -> shell::Result<shell::Json> {
              auto cancelled = cancel_authorization(pending_);
              if (!cancelled) return std::unexpected(cancelled.error());
              // The answer is a JSON boolean, true when an entry was cancelled.
              return shell::Json(*cancelled);
            });
}

void SignIn::handle_auth_callback(shell::App& app, std::string_view url) {
  // This already runs on the main thread, so focus runs directly rather than through dispatch.
  auth::handle_auth_callback(pending_, url, [&] { focus_after_callback(app, log_); });
}

}  // namespace skivra::auth
