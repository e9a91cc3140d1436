// Meeting reminders and plain notifications as freedesktop notifications
// (libnotify).
#pragma once

#include <memory>
#include <string>

#include "shell/services.hpp"

namespace skivra::shell::gtk {

// `app_name` is what the notification server shows as the sender. Main thread.
std::unique_ptr<Notifier> make_notifier(std::string app_name);

}  // namespace skivra::shell::gtk
