// The desktop program on Linux: the GTK shell, the embedded front end and the
// program's command bodies.
#include <cstdlib>
#include <iostream>

#include "lib/assets/asset_serve.hpp"
#include "lib/assets/embedded_site.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/files/file_commands.hpp"
#include "lib/launch/app_config.hpp"
#include "lib/launch/launch_commands.hpp"
#include "lib/launch/startup.hpp"
#include "lib/launch/user_dirs.hpp"
#include "lib/notify/reminders.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/notifier.hpp"
#include "shell/gtk/opener.hpp"
#include "shell/gtk/save_dialog.hpp"

namespace {

using namespace skivra;

shell::Result<shell::AssetServer> open_embedded_site() {
  auto table = assets::AssetTable::open(assets::embedded_site_blob());
  if (!table) return std::unexpected("Failed to open the embedded front end: " + table.error());
  return [table = std::make_shared<const assets::AssetTable>(std::move(*table))](
             std::string_view path, bool navigation) {
    auto served = assets::serve(*table, path, navigation);
    return shell::AssetResponse{served.status, std::move(served.mime), std::move(served.body)};
  };
}

bool automation_requested() {
  const char* value = std::getenv("SKIVRA_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  const launch::AppConfig& config = launch::compiled_config();
  bridge::CommandRouter commands;
  launch::LaunchReport launch_report(config);
  launch::PendingCheckoutLink pending_checkout;
  launch::register_launch_commands(commands, launch_report, pending_checkout);

  auto opener = shell::gtk::make_opener();
  auto notifier = shell::gtk::make_notifier(config.product_name);
  auto save_dialog = shell::gtk::make_save_dialog();
  notify::Reminders reminders(*notifier, *opener, config.identifier);
  notify::register_reminder_commands(commands, reminders);
  files::ExportSaver export_saver(*save_dialog);
  files::register_file_commands(commands, *opener, export_saver);

  const auto dirs =
      launch::user_dirs(config.identifier, [](const char* name) { return std::getenv(name); });
  auto backend = shell::gtk::make_gtk_backend(argc, argv);

  launch::StartupOptions options;
  options.config = &config;
  options.facilities.notification = [&reminders] { return reminders.facility(); };
  options.commands = &commands;
  options.open_assets = open_embedded_site;
  options.data_dir = dirs.data;
  options.cache_dir = dirs.cache;
  options.automation = automation_requested();
  options.log_line = [](std::string_view line) { std::cerr << line << '\n'; };
  return launch::run(*backend, std::move(options));
}
