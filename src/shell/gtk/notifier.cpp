#include "shell/gtk/notifier.hpp"

#include <libnotify/notify.h>

namespace skivra::shell::gtk {
namespace {

// The action key of a click on the notification's body. libnotify refuses an
// empty caption; servers do not show this one as a button.
constexpr const char* kBodyAction = "default";
constexpr const char* kBodyCaption = "Open";
// A sound from the freedesktop sound theme fitting a reminder.
constexpr const char* kReminderSound = "alarm-clock-elapsed";
constexpr const char* kHandlerKey = "skivra-activation";

struct Activation {
  NotificationActivated handler;
};

void on_action(NotifyNotification*, char* action, gpointer data) {
  const std::string_view key = action != nullptr ? action : "";
  static_cast<Activation*>(data)->handler(key == kBodyAction ? std::string_view() : key);
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Status show(const NotificationContent& content, NotificationActivated on_activated) override {
    if (!initialised()) {
      return std::unexpected(std::string("the notification library could not be initialised"));
    }
    NotifyNotification* notification =
        notify_notification_new(content.title.c_str(), content.body.c_str(),
                                content.icon.empty() ? nullptr : content.icon.c_str());
    if (content.kind == NotificationContent::Kind::kReminder) {
      // Critical with no expiry is how a freedesktop server keeps a reminder
      // on screen until the user acts on it or dismisses it.
      notify_notification_set_urgency(notification, NOTIFY_URGENCY_CRITICAL);
      notify_notification_set_timeout(notification, NOTIFY_EXPIRES_NEVER);
      notify_notification_set_hint_string(notification, "sound-name", kReminderSound);
    }
    if (!content.app_id.empty()) {
      notify_notification_set_hint_string(notification, "desktop-entry", content.app_id.c_str());
    }

    // Owned by the notification; freed with it once it has closed.
    auto* activation = new Activation{std::move(on_activated)};
    g_object_set_data_full(G_OBJECT(notification), kHandlerKey, activation,
                           [](gpointer data) { delete static_cast<Activation*>(data); });
    for (const auto& button : content.buttons) {
      notify_notification_add_action(notification, button.id.c_str(), button.caption.c_str(),
                                     on_action, activation, nullptr);
    }
    notify_notification_add_action(notification, kBodyAction, kBodyCaption, on_action, activation,
                                   nullptr);
    // Our reference keeps the actions alive until the server reports the close.
    g_signal_connect(
        notification, "closed",
        G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }), nullptr);

    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      std::string message = error != nullptr ? error->message : "the server refused it";
      g_clear_error(&error);
      g_object_unref(notification);
      return std::unexpected(std::move(message));
    }
    return {};
  }

  bool service_running() override {
    if (!initialised()) return false;
    char* name = nullptr;
    const bool answered = notify_get_server_info(&name, nullptr, nullptr, nullptr) != FALSE;
    g_free(name);
    return answered;
  }

 private:
  bool initialised() const { return notify_is_initted() || notify_init(app_name_.c_str()); }

  std::string app_name_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(std::string app_name) {
  return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace skivra::shell::gtk
