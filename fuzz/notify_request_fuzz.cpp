// The notification requests of the page: the `notification` argument of
// show_calendar_notification, and the arguments of a plain `notify`.
#include "check.hpp"
#include "lib/notify/plain.hpp"
#include "lib/notify/request.hpp"

using namespace skivra;

namespace {

constexpr std::string_view kRejection =
    "invalid args `notification` for command `show_calendar_notification`: ";

// The request written back as the page sends it; it must decode to the same.
shell::Json to_json(const notify::ReminderRequest& request) {
  shell::Json actions = shell::Json::array();
  for (const auto& action : request.actions) {
    actions.push_back({{"id", action.id}, {"title", action.title}, {"primary", action.primary}});
  }
  shell::Json json = {{"notificationId", request.notification_id},
                      {"eventKey", request.event_key},
                      {"meetingTitle", request.meeting_title},
                      {"title", request.title},
                      {"body", request.body},
                      {"actions", actions}};
  json["calendarEventToken"] =
      request.calendar_event_token ? shell::Json(*request.calendar_event_token) : shell::Json();
  return json;
}

bool same(const notify::ReminderRequest& a, const notify::ReminderRequest& b) {
  if (a.actions.size() != b.actions.size()) return false;
  for (std::size_t i = 0; i < a.actions.size(); ++i) {
    const auto& x = a.actions[i];
    const auto& y = b.actions[i];
    if (x.id != y.id || x.title != y.title || x.primary != y.primary) return false;
  }
  return a.notification_id == b.notification_id && a.event_key == b.event_key &&
         a.calendar_event_token == b.calendar_event_token && a.meeting_title == b.meeting_title &&
         a.title == b.title && a.body == b.body;
}

constexpr std::string_view kPlainRejection = "invalid args `options` for command `notify`: ";

// Any text: refused with the bridge's text, or read back to the same request,
// and the icon handed on is never a path or an address.
void check_plain(std::string_view text) {
  const auto plain = notify::decode_plain_notification_text(text);
  if (!plain) {
    FUZZ_CHECK(plain.error().starts_with(kPlainRejection));
    return;
  }
  const shell::Json args = {
      {"options", {{"title", plain->title}, {"body", plain->body}, {"icon", plain->icon}}}};
  const auto again = notify::decode_plain_notification(args);
  FUZZ_CHECK(again && again->title == plain->title && again->body == plain->body &&
             again->icon == plain->icon);
  const std::string icon = notify::service_icon(plain->icon);
  FUZZ_CHECK(icon.find('/') == std::string::npos && icon.find(':') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_plain(fuzz::as_text(data, size));
  const shell::Json notification = shell::Json::parse(fuzz::as_text(data, size), nullptr, false);
  if (notification.is_discarded()) return 0;
  const auto request = notify::decode_request(notification);
  if (!request) {
    FUZZ_CHECK(request.error().starts_with(kRejection));
    FUZZ_CHECK(fuzz::valid_utf8(request.error()));
    return 0;
  }
  const auto again = notify::decode_request(to_json(*request));
  FUZZ_CHECK(again && same(*again, *request));
  return 0;
}
