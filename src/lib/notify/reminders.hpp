// show_calendar_notification and open_calendar_meeting_url.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/app/module.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/notify/plain.hpp"
#include "shell/services.hpp"

namespace skivra::notify {

// Meeting links: web pages and the meeting applications' own schemes.
bool is_meeting_url(std::string_view url);

class Reminders final : public app::Module {
 public:
  // `app_id` names the program to the notification system (the desktop entry
  // on Linux).
  Reminders(shell::Notifier& notifier, shell::Opener& opener, std::string app_id)
      : notifier_(notifier), opener_(opener), app_id_(app_id), plain_(notifier, app_id) {}
  Reminders(const Reminders&) = delete;
  Reminders& operator=(const Reminders&) = delete;

  // The "notification" facility: at start-up it hands over the application
  // that activations focus and emit on; it answers the pages' plain
  // notification commands.
  std::unique_ptr<shell::Facility> facility();

  // show_calendar_notification and open_calendar_meeting_url.
  void register_commands(bridge::CommandRouter& router) override;

  shell::Result<shell::Json> show(const shell::Json& notification);
  shell::Result<shell::Json> open_meeting_url(const std::string& url);

 private:
  class Starter;

  shell::Notifier& notifier_;
  shell::Opener& opener_;
  std::string app_id_;
  PlainNotifications plain_;
  shell::App* app_ = nullptr;
};

}  // namespace skivra::notify
