// The tray icon: version lines fed by the front end's update status, "show"
// and "quit". Built once by the setup hook; lives until the process ends.
#pragma once

#include <memory>
#include <string>

#include "lib/launch/app_config.hpp"
#include "shell/shell.hpp"

namespace skivra::tray {

class Tray {
 public:
  // `host` must outlive the tray.
  Tray(const launch::AppConfig& config, shell::TrayHost& host);

  // Creates the menu, the status listener and the icon, in that order. Main
  // thread. An error means start-up fails.
  shell::Status build(shell::App& app);

  bool english_labels() const { return english_; }

 private:
  void on_status(const shell::Json& payload);
  void on_menu(shell::App& app, std::string_view entry_id);
  void on_icon(shell::App& app, const shell::TrayIconEvent& event);

  std::string version_;
  std::string tooltip_;
  bool english_;
  shell::TrayHost& host_;
  std::shared_ptr<shell::TrayMenu> menu_;
  std::unique_ptr<shell::TrayIcon> icon_;
};

}  // namespace skivra::tray
