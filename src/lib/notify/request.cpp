/*
 * Decodes the reminder request JSON into a ReminderRequest, turning any problem into a message
 * that starts with kRejection. A MemberReader reads the top-level members in order and keeps its
 * first error, so all the reads run and only that first problem is reported. Each action is then
 * checked in index order with its own reader, whose prefix names the action, such as
 * "actions[1].". The first bad action ends decoding.
 */
#include "lib/notify/request.hpp"

#include "lib/notify/member_reader.hpp"

namespace skivra::notify {
namespace {

constexpr std::string_view kRejection =
    "invalid args `notification` for command `show_calendar_notification`: ";

std::string rejected(std::string_view why) { return std::string(kRejection) + std::string(why); }

}  // namespace

shell::Result<ReminderRequest> decode_request(const shell::Json& notification) {
  if (!notification.is_object()) {
    return std::unexpected(rejected("invalid type: expected an object, found " +
                                    std::string(type_name(notification))));
  }
  MemberReader reader(notification, std::string(kRejection));
  ReminderRequest request;
  request.notification_id = reader.text("notificationId");
  request.event_key = reader.text("eventKey");
  request.calendar_event_token = reader.optional_text("calendarEventToken");
  request.meeting_title = reader.text("meetingTitle");
  request.title = reader.text("title");
  request.body = reader.text("body");
  // actions is dereferenced only after the error check on the next line has passed.
  const shell::Json* actions = reader.array("actions");
  if (reader.error()) return std::unexpected(*reader.error());

  for (std::size_t i = 0; i < actions->size(); ++i) {
    const shell::Json& entry = (*actions)[i];
    // Names the element in messages: index 1 gives "actions[1]", and its members read as
    // "actions[1].title".
    const std::string where = "actions[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
      return std::unexpected(rejected(wrong_type_text(where, "an object", entry)));
    }
    MemberReader action_reader(entry, std::string(kRejection), where + ".");
    ReminderAction action;
    action.id = action_reader.text("id");
    action.title = action_reader.text("title");
    action.primary = action_reader.optional_flag("primary");
    if (action_reader.error()) return std::unexpected(*action_reader.error());
    request.actions.push_back(std::move(action));
  }
  return request;
}

}  // namespace skivra::notify
