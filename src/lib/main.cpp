// The desktop program on Linux: the GTK shell, the embedded front end and the
// program's command bodies.
#include <cstdlib>
#include <filesystem>

#include "audio_capture/sources/pulse/pulse_sources.hpp"
#include "base/log.hpp"
#include "lib/assets/asset_serve.hpp"
#include "lib/assets/embedded_site.hpp"
#include "lib/auth/sign_in.hpp"
#include "lib/bridge/capture_commands.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/files/file_commands.hpp"
#include "lib/launch/app_config.hpp"
#include "lib/launch/deep_links.hpp"
#include "lib/launch/launch_commands.hpp"
#include "lib/launch/second_instance.hpp"
#include "lib/launch/server_address.hpp"
#include "lib/launch/startup.hpp"
#include "lib/launch/user_dirs.hpp"
#include "lib/notify/reminders.hpp"
#include "lib/tray/tray.hpp"
#include "lib/window/panel.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/notifier.hpp"
#include "shell/gtk/opener.hpp"
#include "shell/gtk/save_dialog.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_indicator.hpp"

namespace {

using namespace skivra;

// Opens the embedded asset table once and returns a handler that serves every request from it; on
// failure the caller gets the table's error after a fixed prefix. The table moves into a
// shared_ptr held by the handler, so it lives as long as any copy of the handler does. Each call
// copies serve's status, type and body into a shell::AssetResponse.
shell::Result<shell::AssetServer> open_embedded_site() {
  auto table = assets::AssetTable::open(assets::embedded_site_blob());
  if (!table) return std::unexpected("Failed to open the embedded front end: " + table.error());
  return [table = std::make_shared<const assets::AssetTable>(std::move(*table))](
             std::string_view path, bool navigation) {
    auto served = assets::serve(*table, path, navigation);
    return shell::AssetResponse{served.status, std::move(served.mime), std::move(served.body)};
  };
}

// The error_code overload does not throw. If the directory cannot be read the result is an empty
// string, and that empty string goes into the handover text as the working directory.
std::string working_directory() {
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

// Only the exact text "1" turns automation on; unset, empty, "0" or "true" all leave it off.
bool automation_requested() {
  const char* value = std::getenv("SKIVRA_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the shell strips its own options from argv.
  const std::vector<std::string> args(argv, argv + argc);
  const launch::EnvLookup env = [](const char* name) { return std::getenv(name); };
  // A server address that is not an origin is reported and the local server used.
  const auto server = launch::server_origin_from_env(env);
  // A failed read gives no origin at all, because value_or below turns the error into nullopt. A
  // successful read may itself hold nullopt, so in both cases the compiled configuration is used
  // unchanged.
  if (!server) base::stderr_line(server.error() + "; using " + std::string(launch::kLocalServer));
  const std::optional<std::string> server_origin = server.value_or(std::nullopt);
  const launch::AppConfig config =
      server_origin ? launch::with_server(launch::compiled_config(), *server_origin)
                    : launch::compiled_config();
  // Every command group below registers into this one router, and its address goes to run. All
  // registrations therefore happen before the event loop starts, and the router lives until run
  // returns.
  bridge::CommandRouter commands;
  launch::LaunchReport launch_report(config);
  launch::PendingCheckoutLink pending_checkout;
  launch::register_launch_commands(commands, launch_report, pending_checkout);
  launch::register_server_command(commands, server_origin);

  auto opener = shell::gtk::make_opener();
  auto notifier = shell::gtk::make_notifier(config.product_name);
  auto save_dialog = shell::gtk::make_save_dialog();
  notify::Reminders reminders(*notifier, *opener, config.identifier);
  notify::register_reminder_commands(commands, reminders);
  files::ExportSaver export_saver(*save_dialog);
  files::register_file_commands(commands, *opener, export_saver);

  bridge::ChunkEmitter chunk_emitter;
  // Each captured chunk goes straight to the emitter. The lambda holds the emitter by reference,
  // and because chunk_emitter is declared first it is destroyed after capture.
  audio_capture::CaptureService capture(
      audio_capture::make_pulse_sources(),
      [&chunk_emitter](const audio_capture::Chunk& chunk) { return chunk_emitter.send(chunk); });
  bridge::register_capture_commands(commands, capture);

  const auto dirs = launch::user_dirs(config.identifier, env);
  auto backend = shell::gtk::make_gtk_backend(argc, argv);
  const base::LogLine log_line = base::stderr_line;
  auth::SignIn sign_in(*opener, config.google_auth_endpoint, log_line);
  sign_in.register_commands(commands);

  window::WindowState window_state;
  window::register_window_commands(commands, window_state);
  // Shared because the deep-link facility and the second-instance callback each keep a copy of the
  // pointer.
  auto deep_links = std::make_shared<launch::DeepLinks>(args);
  auto tray_host = shell::gtk::make_tray_host(config.identifier);
  tray::Tray tray(config, *tray_host);

  launch::StartupOptions options;
  options.config = &config;
  // The handover text carries this process's working directory and original arguments. Text
  // received from another launch is parsed back into arguments and a directory before
  // on_second_launch sees it.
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
  options.facilities.deep_link = [deep_links](std::vector<std::string> schemes) {
    return deep_links->facility(std::move(schemes));
  };
  options.facilities.notification = [&reminders] { return reminders.facility(); };
  options.setup.attach = {
      [&window_state](shell::App& app) { window_state.app = &app; },
      [&chunk_emitter](shell::App& app) { chunk_emitter.attach(app); },
      [&sign_in](shell::App& app) { sign_in.attach(app); },
  };
  // Capture and sign-in threads outlive the event loop; they let go of the
  // app before it is destroyed, so a quit during a capture is safe.
  options.setup.detach = {
      [&capture] { capture.stop(); },
      [&chunk_emitter] { chunk_emitter.detach(); },
      [&sign_in] { sign_in.detach(); },
      [&window_state] { window_state.app = nullptr; },
  };
  options.setup.build_tray = [&tray](shell::App& app) { return tray.build(app); };
  // Auth-callback links are routed to sign-in. The same pending_checkout object given to
  // register_launch_commands goes in by address.
  options.setup.wire_deep_links = [&](shell::App& app) {
    const auto auth_callback = [&sign_in](shell::App& a, std::string_view url) {
      sign_in.handle_auth_callback(a, url);
    };
    return launch::wire_deep_links(app, *deep_links, {auth_callback, &pending_checkout});
  };
  options.setup.on_second_instance = launch::second_instance_callback(deep_links, log_line);
  options.facilities.autostart = [&config, &dirs] {
    return shell::gtk::make_autostart(dirs.autostart_entry, config.product_name);
  };
  options.commands = &commands;
  // The function itself is handed over, not an opened table: the embedded site is opened only when
  // run calls it, and its error text comes back through run.
  options.open_assets = open_embedded_site;
  options.data_dir = dirs.data;
  options.cache_dir = dirs.cache;
  options.automation = automation_requested();
  // Links leave the window through the same handler as open_external_url.
  options.open_externally = [&opener](const std::string& url) { return opener->open(url); };
  options.log_line = log_line;
  // The lambdas in options capture locals of main by reference. These stay alive until run
  // returns, and run's result becomes the exit status.
  return launch::run(*backend, std::move(options));
}
