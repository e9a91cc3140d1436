/*
 * Turns a reminder request into the few fields an activation reports. On activation it picks the
 * action, where an empty activation means start-recording, and focuses the main window only for
 * start-recording. It then emits the calendar-notification-action event with a JSON payload of
 * those fields and the action.
 */
#include "lib/notify/activation.hpp"

#include "lib/app/focus.hpp"
#include "lib/notify/errors.hpp"

namespace skivra::notify {

ActivationContext ActivationContext::of(const ReminderRequest& request) {
  return {request.notification_id, request.event_key, request.calendar_event_token,
          request.meeting_title};
}

std::string_view chosen_action(std::string_view activation) {
  return activation.empty() ? kStartRecording : activation;
}

shell::Json action_payload(const ActivationContext& context, std::string_view action) {
  shell::Json payload = shell::Json::object();
  payload["notificationId"] = context.notification_id;
  payload["eventKey"] = context.event_key;
  // An absent token is written as JSON null rather than left out, so the member is always present.
  payload["calendarEventToken"] =
      context.calendar_event_token ? shell::Json(*context.calendar_event_token) : shell::Json();
  payload["meetingTitle"] = context.meeting_title;
  payload["actionId"] = action;
  return payload;
}

void activate(shell::App& app, const ActivationContext& context, std::string_view activation) {
  const std::string_view action = chosen_action(activation);
  // The focus result is discarded; the event is emitted whether or not focusing worked.
  if (action == kStartRecording) (void)app::focus_main_window(app);
  app.emit(kActionEvent, action_payload(context, action));
}

}  // namespace skivra::notify
