// The tray icon: version lines fed by the front end's update status, "show"
// and "quit". Built once when the module attaches; lives until the process ends.
#pragma once

#include <memory>
#include <string>

#include "lib/app/config.hpp"
#include "lib/app/module.hpp"
#include "shell/shell.hpp"

namespace skivra::tray {

class Tray final : public app::Module {
 public:
  // `host` must outlive the tray.
  Tray(const app::AppConfig& config, shell::TrayHost& host);

  // Creates the menu, the status listener and the icon, in that order. Main
  // thread. An error means start-up fails.
  shell::Status attach(shell::App& app) override;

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
