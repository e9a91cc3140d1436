/*
 * Backs the two calendar reminder commands and the "notification" facility. The facility's start
 * hands the running App to Reminders. show refuses to run before that, because each activation
 * callback captures that App pointer along with an ActivationContext built from the decoded
 * request. show decodes the JSON and copies the title, body and action buttons, in request order,
 * into the notifier's content; a notifier failure is reported as kShowFailed followed by its
 * cause. open_meeting_url checks the scheme before passing the URL unchanged to the opener, and
 * both commands answer JSON null on success.
 */
#include "lib/notify/reminders.hpp"

#include "lib/files/url_prefix.hpp"
#include "lib/notify/activation.hpp"
#include "lib/notify/errors.hpp"
#include "lib/notify/request.hpp"

namespace skivra::notify {

// Holds a reference, so the Reminders it came from must outlive it. invoke forwards the pages'
// plain notification commands with the App pointer, which stays null until start has run.
class Reminders::Starter final : public shell::Facility {
 public:
  explicit Starter(Reminders& reminders) : reminders_(reminders) {}
  std::string_view name() const override { return "notification"; }
  shell::Status start(shell::App& app) override {
    reminders_.app_ = &app;
    return {};
  }
  std::string_view plugin_area() const override { return kNotificationArea; }
  shell::Result<shell::Json> invoke(std::string_view command, const shell::Json& args) override {
    return reminders_.plain_.invoke(command, args, reminders_.app_);
  }

 private:
  Reminders& reminders_;
};

bool is_meeting_url(std::string_view url) {
  return files::starts_with_any_ignoring_case(
      url, {"https://", "http://", "zoommtg:", "slack://", "msteams:", "webex:", "discord:"});
}

std::unique_ptr<shell::Facility> Reminders::facility() { return std::make_unique<Starter>(*this); }

shell::Result<shell::Json> Reminders::show(const shell::Json& notification) {
  auto request = decode_request(notification);
  if (!request) return std::unexpected(request.error());
  if (app_ == nullptr) {
    return std::unexpected(std::string(kShowFailed) + "the application has not started");
  }
  shell::NotificationContent content;
  content.app_id = app_id_;
  content.title = request->title;
  content.body = request->body;
  for (const auto& action : request->actions) content.buttons.push_back({action.id, action.title});

  // The callback copies the App pointer and the activation context, so it stays usable after
  // request is gone; activate gets whatever action string the notifier reports.
  auto shown =
      notifier_.show(content, [app = app_, context = ActivationContext::of(*request)](
                                  std::string_view action) { activate(*app, context, action); });
  if (!shown) return std::unexpected(std::string(kShowFailed) + shown.error());
  return nullptr;
}

shell::Result<shell::Json> Reminders::open_meeting_url(const std::string& url) {
  // The scheme is checked first, so a refused URL never reaches the opener.
  if (!is_meeting_url(url)) return std::unexpected(std::string(kUnsupportedMeetingScheme));
  if (auto opened = opener_.open(url); !opened) {
    return std::unexpected(std::string(kOpenMeetingFailed) + opened.error());
  }
  return nullptr;
}

void Reminders::register_commands(bridge::CommandRouter& router) {
  // Only the "notification" member is passed on; decode_request checks everything inside it.
  router.on("show_calendar_notification",
            [this](const shell::Json& args) { return show(args.at("notification")); });
  router.on("open_calendar_meeting_url", [this](const shell::Json& args) {
    return open_meeting_url(args.at("url").get<std::string>());
  });
}

}  // namespace skivra::notify
