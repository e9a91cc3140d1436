// The front end's request for a meeting reminder, decoded member by member.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace skivra::notify {

struct ReminderAction {
  std::string id;
  std::string title;
  bool primary = false;  // accepted; the notification looks the same
};

struct ReminderRequest {
  std::string notification_id;
  std::string event_key;
  std::optional<std::string> calendar_event_token;
  std::string meeting_title;
  std::string title;
  std::string body;
  std::vector<ReminderAction> actions;
};

// Decodes the `notification` argument. A missing required member or a member
// of the wrong type is rejected the way the bridge rejects any argument:
// "invalid args `notification` for command `show_calendar_notification`: ..."
// naming the member. Unknown members are ignored.
shell::Result<ReminderRequest> decode_request(const shell::Json& notification);

}  // namespace skivra::notify
