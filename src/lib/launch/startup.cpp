/*
 * Assembles the application spec and runs it on the given backend, turning each start-up failure
 * into one logged line and the status kExitStartupFailed. Facilities are built first, in a fixed
 * order, with empty factories skipped. run then registers the modules' commands on a shared
 * router, ties module attach and detach to the setup and exit hooks, and builds the asset server
 * on a thread with its own stack through run_with_stack. After copying the configuration into the
 * spec, it hands the spec to the backend, whose status becomes the exit status after a normal
 * quit.
 */
#include "lib/launch/startup.hpp"

#include <pthread.h>

#include <cstring>

namespace skivra::launch {
namespace {

// Lets the thread entry point reach the caller's function through the single void pointer pthread
// passes.
struct ThreadBody {
  const std::function<void()>* build;
};

void* run_thread_body(void* arg) {
  (*static_cast<ThreadBody*>(arg)->build)();
  return nullptr;
}

// Adds the facility made by `factory`, if the platform has one. A factory that
// exists but cannot build its facility is a start-up failure.
template <class Factory, class... Args>
shell::Status add_facility(std::vector<std::unique_ptr<shell::Facility>>& facilities,
                           std::string_view name, const Factory& factory, Args&&... args) {
  if (!factory) return {};
  auto facility = factory(std::forward<Args>(args)...);
  // A factory that returns null fails start-up with, for example, "Failed to build the updater
  // facility", and no later facility is added.
  if (!facility) return std::unexpected("Failed to build the " + std::string(name) + " facility");
  facilities.push_back(std::move(facility));
  return {};
}

shell::Status add_facilities(const StartupOptions& o, shell::AppSpec& spec) {
  const FacilityFactories& f = o.facilities;
  auto& list = spec.facilities;
  // Single instance first, so a second process hands over before anything else exists.
  if (auto s = add_facility(list, "single-instance", f.single_instance, o.on_second_instance); !s) {
    return s;
  }
  if (auto s = add_facility(list, "deep-link", f.deep_link, o.config->deep_link_schemes); !s) {
    return s;
  }
  if (auto s = add_facility(list, "notification", f.notification); !s) return s;
  if (auto s = add_facility(list, "updater", f.updater, o.config->updater); !s) return s;
  // Autostart comes last, so its status is the result when every earlier one succeeded.
  return add_facility(list, "autostart", f.autostart);
}

void hide_main_window_on_close(shell::App&, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != app::kMainWindow ||
      event.kind != shell::WindowEvent::Kind::kCloseRequested) {
    return;
  }
  // Cancelling the close keeps the window and the program alive; the window is only hidden.
  event.prevent_default = true;
  (void)window.hide();  // a failure to hide leaves the window as it is
}

}  // namespace

shell::Status run_with_stack(std::size_t stack_size, const std::function<void()>& build) {
  pthread_attr_t attr;
  // pthread functions return the error number instead of setting errno, so strerror takes err
  // directly.
  if (int err = pthread_attr_init(&attr); err != 0) return std::unexpected(std::strerror(err));
  // body lives on this stack and points at build; both stay valid because the join below waits for
  // the thread.
  ThreadBody body{&build};
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, stack_size);
  // The thread is created only if the stack size was accepted. Destroying the attributes
  // afterwards does not affect a thread already created.
  if (err == 0) err = pthread_create(&thread, &attr, run_thread_body, &body);
  pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(std::strerror(err));
  // Returns only after build has finished, so whatever it wrote by reference is complete.
  pthread_join(thread, nullptr);
  return {};
}

int run(shell::Backend& backend, StartupOptions o) {
  // An empty log_line is tolerated; lines are then dropped.
  const auto log = [&](std::string_view line) {
    if (o.log_line) o.log_line(line);
  };
  // o.config and o.modules are dereferenced without checks and must be set.
  const app::AppConfig& config = *o.config;

  shell::AppSpec spec;
  if (auto added = add_facilities(o, spec); !added) {
    log(std::string(kStartupFailedPrefix) + ": " + added.error());
    return kExitStartupFailed;
  }
  auto router = std::make_shared<bridge::CommandRouter>();
  o.modules->register_commands(*router);
  spec.setup = [modules = o.modules](shell::App& app) { return modules->attach(app); };
  spec.on_window_event = hide_main_window_on_close;
  spec.on_exit = [modules = o.modules](shell::App&) { modules->detach(); };
  spec.open_externally = o.open_externally;
  spec.commands = [router](const shell::InvokeRequest& request, shell::Reply reply) {
    return router->handle(request, std::move(reply));
  };

  // The context holds the large embedded tables; build it on a thread whose
  // stack is big enough regardless of the main thread's.
  shell::Result<shell::AssetServer> assets = std::unexpected(std::string("no asset table"));
  // assets starts as an error, so an empty open_assets fails with "no asset table".
  const auto built = run_with_stack(kContextStackSize, [&] {
    if (o.open_assets) assets = o.open_assets();
  });
  if (!built || !assets) {
    // A thread that could not start reports its strerror text; otherwise the asset error is
    // logged.
    log("Failed to build the application context: " + (built ? assets.error() : built.error()));
    return kExitStartupFailed;
  }
  spec.identifier = config.identifier;
  spec.product_name = config.product_name;
  spec.version = config.version;
  spec.main_window = config.main_window;
  spec.capabilities = config.capabilities;
  spec.assets = std::move(*assets);
  spec.data_dir = o.data_dir;
  spec.cache_dir = o.cache_dir;
  spec.automation = o.automation;

  // Failures the backend reports, such as a facility that fails to start or a module whose setup
  // fails, get the same prefix and status.
  auto status = backend.run(std::move(spec));
  if (!status) {
    log(std::string(kStartupFailedPrefix) + ": " + status.error());
    return kExitStartupFailed;
  }
  return *status;
}

}  // namespace skivra::launch
