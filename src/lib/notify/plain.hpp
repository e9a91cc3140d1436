// The pages' notification commands, "plugin:notification|<command>":
// whether notifications may be shown, and plain notifications on the
// desktop's notification service. The page's Notification interface
// (src/shell/notification.js) is built on them.
#pragma once

#include <string>
#include <string_view>

#include "shell/services.hpp"

namespace skivra::notify {

// What `notify` shows, read from {"options": {"title", "body"?, "icon"?}}.
struct PlainNotification {
  std::string title;
  std::string body;  // empty when absent or null
  std::string icon;  // as the page gave it; empty when absent or null
};

// Reads the arguments of `notify`. A missing title, a member of the wrong
// type or arguments that are not an object are rejected with the bridge's
// "invalid args `options` for command `notify`: ..." text; unknown members
// are ignored. Pure: no service is touched.
shell::Result<PlainNotification> decode_plain_notification(const shell::Json& args);
// The same from the JSON text of the arguments; text that is not JSON is
// rejected as well.
shell::Result<PlainNotification> decode_plain_notification_text(std::string_view text);

// The icon handed to the notification service: a name from the desktop's
// icon theme as it is. Anything else (a page address, a path) is dropped, and
// the service shows the program's own icon.
std::string service_icon(std::string_view icon);

class PlainNotifications {
 public:
  PlainNotifications(shell::Notifier& notifier, std::string app_id)
      : notifier_(notifier), app_id_(std::move(app_id)) {}

  // is_permission_granted: true while a notification service runs.
  // request_permission: "granted" while one runs, else "denied" (there is
  // nobody to ask, and nothing could be shown).
  // notify: shows the notification; a click brings the main window back.
  // `app` is the running application, null before it starts. Main thread.
  shell::Result<shell::Json> invoke(std::string_view command, const shell::Json& args,
                                    shell::App* app);

 private:
  shell::Result<shell::Json> show(const shell::Json& args, shell::App* app);

  shell::Notifier& notifier_;
  std::string app_id_;
};

}  // namespace skivra::notify
