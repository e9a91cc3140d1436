// The desktop program on Linux: the GTK shell and its desktop services, the
// embedded front end, and the program's features as one list of modules.
#include <cstdlib>
#include <filesystem>

#include "audio_capture/sources/pulse/pulse_sources.hpp"
#include "base/log.hpp"
#include "lib/app/config.hpp"
#include "lib/app/module.hpp"
#include "lib/app/server_address.hpp"
#include "lib/assets/asset_serve.hpp"
#include "lib/assets/embedded_site.hpp"
#include "lib/auth/sign_in.hpp"
#include "lib/bridge/capture_module.hpp"
#include "lib/files/file_commands.hpp"
#include "lib/launch/launch_module.hpp"
#include "lib/launch/second_instance.hpp"
#include "lib/launch/startup.hpp"
#include "lib/launch/user_dirs.hpp"
#include "lib/notify/reminders.hpp"
#include "lib/tray/tray.hpp"
#include "lib/window/window_module.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/notifier.hpp"
#include "shell/gtk/opener.hpp"
#include "shell/gtk/save_dialog.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_indicator.hpp"

namespace {

using namespace skivra;

// Opens the embedded asset table once, and on failure returns its error with a prefix naming the
// front end. On success it returns a handler that holds the table through a shared_ptr, so every
// copy of the handler serves from the same table and keeps it alive. Each request goes to
// assets::serve with its path and navigation flag, and the result's status, MIME type and body are
// moved into a shell::AssetResponse.
shell::Result<shell::AssetServer> open_embedded_site() {
  auto table = assets::AssetTable::open(assets::embedded_site_blob());
  if (!table) return std::unexpected("Failed to open the embedded front end: " + table.error());
  return [table = std::make_shared<const assets::AssetTable>(std::move(*table))](
             std::string_view path, bool navigation) {
    auto served = assets::serve(*table, path, navigation);
    return shell::AssetResponse{served.status, std::move(served.mime), std::move(served.body)};
  };
}

// The error_code overload of current_path returns an empty path on failure, so this gives empty
// text instead of throwing; that text then goes into the single-instance handover.
std::string working_directory() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

// Only the exact value "1" turns automation on. An unset variable, an empty value or "true" all
// leave it off.
bool automation_requested() {
  const char* value = std::getenv("SKIVRA_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the shell strips its own options from argv.
  const std::vector<std::string> args(argv, argv + argc);
  const app::EnvLookup env = [](const char* name) { return std::getenv(name); };
  const base::LogLine log_line = base::stderr_line;
  // The user directories come from the compiled identifier, not from the possibly changed config,
  // so the saved-server file is found in the same place whatever server it names.
  const auto dirs = launch::user_dirs(app::compiled_config().identifier, env);
  const auto saved_server_file = dirs.config / app::kSavedServerFile;
  const std::optional<std::string> server_origin =
      app::server_origin_in_use(saved_server_file, env, log_line);
  // When server_origin_in_use gives an origin, the config is the compiled one with that server;
  // otherwise it is the compiled config as it stands. The same optional also goes to
  // ServerAddressModule below.
  const app::AppConfig config = server_origin
                                    ? app::with_server(app::compiled_config(), *server_origin)
                                    : app::compiled_config();
  // The GTK backend takes argc and argv here, which is why args was copied above. The desktop
  // services made below are locals of main and are handed by reference to the modules and
  // facilities, so they live until launch::run returns.
  auto backend = shell::gtk::make_gtk_backend(argc, argv);
  auto opener = shell::gtk::make_opener();
  auto notifier = shell::gtk::make_notifier(config.product_name);
  auto save_dialog = shell::gtk::make_save_dialog();
  auto tray_host = shell::gtk::make_tray_host(config.identifier);

  // The features, in the order they attach to the running app.
  app::ModuleList modules;
  modules.add<app::ServerAddressModule>(server_origin, saved_server_file);
  modules.add<bridge::CaptureModule>(audio_capture::make_pulse_sources());
  // The reference is kept so the launcher's callback below can pass auth callback links to this
  // module.
  auto& sign_in = modules.add<auth::SignIn>(*opener, config.google_auth_endpoint, log_line);
  modules.add<window::WindowModule>();
  auto& reminders = modules.add<notify::Reminders>(*notifier, *opener, config.identifier);
  modules.add<files::FilesModule>(*opener, *save_dialog);
  modules.add<tray::Tray>(config, *tray_host);
  // Last: the launch's own links are routed once every other feature is attached.
  auto& launcher = modules.add<launch::LaunchModule>(
      config, args, log_line, [&sign_in](shell::App& app, std::string_view url) {
        // Links that the launcher routes as auth callbacks go to the sign-in module, which is
        // captured by reference.
        sign_in.handle_auth_callback(app, url);
      });

  launch::StartupOptions options;
  options.config = &config;
  options.modules = &modules;
  options.on_second_instance = launcher.on_second_instance();
  // The handover text is built from this process's working directory and its full argument list.
  // When another launch hands its text over, parse_handover splits it back into args and cwd, and
  // these reach the callback that launch::run supplies.
  options.facilities.single_instance = [&](launch::SecondInstanceCallback on_second_launch) {
    shell::gtk::SingleInstanceOptions single;
    single.identifier = config.identifier;
    single.handover = launch::handover_text(working_directory(), args);
    single.on_handover = [on_second_launch](shell::App& app, std::string text) {
      auto handover = launch::parse_handover(text);
      on_second_launch(app, std::move(handover.args), std::move(handover.cwd));
    };
    single.log_line = log_line;
    return shell::gtk::make_single_instance(std::move(single));
  };
  // The deep-link facility is built by the launcher for whatever schemes startup asks for.
  options.facilities.deep_link = [&launcher](std::vector<std::string> schemes) {
    return launcher.deep_link_facility(std::move(schemes));
  };
  options.facilities.notification = [&reminders] { return reminders.facility(); };
  // The entry path comes from the user directories. make_autostart returns null when
  // /proc/self/exe can't be read.
  options.facilities.autostart = [&config, &dirs] {
    return shell::gtk::make_autostart(dirs.autostart_entry, config.product_name);
  };
  options.open_assets = open_embedded_site;
  options.data_dir = dirs.data;
  options.cache_dir = dirs.cache;
  options.automation = automation_requested();
  // Links leave the window through the same handler as open_external_url.
  options.open_externally = [&opener](const std::string& url) { return opener->open(url); };
  options.log_line = log_line;
  // launch::run takes over the backend and the options, and its result is the process exit status.
  return launch::run(*backend, std::move(options));
}
