// What happens when the user acts on a meeting reminder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/notify/request.hpp"
#include "shell/shell.hpp"

namespace skivra::notify {

// The parts of a request an activation reports; nothing else is kept.
struct ActivationContext {
  std::string notification_id;
  std::string event_key;
  std::optional<std::string> calendar_event_token;
  std::string meeting_title;

  static ActivationContext of(const ReminderRequest& request);
};

// The pressed button's id; a click on the body (empty) means "start-recording".
std::string_view chosen_action(std::string_view activation);

// The calendar-notification-action payload, members in the documented order.
shell::Json action_payload(const ActivationContext& context, std::string_view action);

// Main thread. Brings the main window to the front for "start-recording",
// then tells the front end. Failures of either are dropped: there is nobody
// to report them to.
void activate(shell::App& app, const ActivationContext& context, std::string_view activation);

}  // namespace skivra::notify
