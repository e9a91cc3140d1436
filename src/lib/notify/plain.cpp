/*
 * Decodes the arguments of notify into a PlainNotification, reduces its icon to a theme icon name
 * or nothing, and dispatches the page's notification commands. The two permission queries are
 * answered from whether the notifier's service runs at that moment. notify decodes first, then
 * shows plain content whose click focuses the main window. Any other command name gets the
 * bridge's command-not-found text with the full plugin path.
 */
#include "lib/notify/plain.hpp"

#include <algorithm>

#include "lib/app/focus.hpp"
#include "lib/notify/errors.hpp"
#include "lib/notify/member_reader.hpp"
#include "shell/invoke_router.hpp"

namespace skivra::notify {
namespace {

// Only ASCII letters, digits, '-', '_' and '.'; slashes, colons and spaces fail, so paths and URLs
// are not names.
bool is_icon_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

shell::Result<PlainNotification> decode_plain_notification(const shell::Json& args) {
  const std::string rejection(kNotifyRejection);
  if (!args.is_object()) {
    return std::unexpected(rejection + "invalid type: expected an object, found " +
                           std::string(type_name(args)));
  }
  const auto options = args.find("options");
  // A null options is reported as missing, not as the wrong type.
  if (options == args.end() || options->is_null()) {
    return std::unexpected(rejection + "missing field `options`");
  }
  if (!options->is_object()) {
    return std::unexpected(rejection + wrong_type_text("options", "an object", *options));
  }
  MemberReader reader(*options, rejection, "options.");
  PlainNotification notification;
  notification.title = reader.text("title");
  // Absent or null body and icon become empty strings. A wrong type records an error that the
  // check below returns.
  notification.body = reader.optional_text("body").value_or("");
  notification.icon = reader.optional_text("icon").value_or("");
  // One check after all reads. Since the reader keeps the first error, a missing title is reported
  // even if body is also wrong.
  if (reader.error()) return std::unexpected(*reader.error());
  return notification;
}

shell::Result<PlainNotification> decode_plain_notification_text(std::string_view text) {
  // Parsing without exceptions: text that is not JSON, including bytes that are not UTF-8, yields
  // a discarded value instead of throwing.
  const shell::Json args = shell::Json::parse(text, nullptr, false);
  if (args.is_discarded()) {
    return std::unexpected(std::string(kNotifyRejection) + "the arguments are not valid JSON");
  }
  return decode_plain_notification(args);
}

std::string service_icon(std::string_view icon) {
  // Names never start with a dot, so "." and ".." cannot pass as one.
  const bool name = !icon.empty() && icon.front() != '.' &&
                    std::all_of(icon.begin(), icon.end(), is_icon_name_char);
  return name ? std::string(icon) : std::string();
}

shell::Result<shell::Json> PlainNotifications::invoke(std::string_view command,
                                                      const shell::Json& args, shell::App* app) {
  // Asked anew on every call, so the answer follows the service as it starts or stops.
  if (command == "is_permission_granted") return shell::Json(notifier_.service_running());
  if (command == "request_permission") {
    return shell::Json(notifier_.service_running() ? kPermissionGranted : kPermissionDenied);
  }
  if (command == "notify") return show(args, app);
  return std::unexpected(shell::command_not_found(std::string(shell::kPluginPrefix) +
                                                  std::string(kNotificationArea) + "|" +
                                                  std::string(command)));
}

shell::Result<shell::Json> PlainNotifications::show(const shell::Json& args, shell::App* app) {
  auto notification = decode_plain_notification(args);
  if (!notification) return std::unexpected(notification.error());
  // Arguments are decoded before this check, so malformed ones get the rejection text even before
  // the application starts.
  if (app == nullptr) {
    return std::unexpected(std::string(kNotifyFailed) + "the application has not started");
  }
  shell::NotificationContent content;
  content.kind = shell::NotificationContent::Kind::kPlain;
  content.app_id = app_id_;
  content.title = std::move(notification->title);
  content.body = std::move(notification->body);
  content.icon = service_icon(notification->icon);
  // A click on it is the user coming back to the program.
  auto shown = notifier_.show(content, [app](std::string_view) {
    (void)app::focus_main_window(*app);  // nobody to report a failure to
  });
  if (!shown) return std::unexpected(std::string(kNotifyFailed) + shown.error());
  // Success answers the page with JSON null.
  return nullptr;
}

}  // namespace skivra::notify
