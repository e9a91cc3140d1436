/*
 * Tests the decoding of notify's arguments, the icon filter, and the notification commands as a
 * page calls them on the headless backend. The fixture runs each test's drive function inside the
 * backend's run with fake notifier and opener services. The reminders facility is in the spec and
 * one capability grants permissions to the main window. The drive function ends by exiting with
 * status 0.
 */
#include "lib/notify/plain.hpp"

#include <gtest/gtest.h>

#include "lib/notify/reminders.hpp"
#include "shell/fake_services.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::notify {
namespace {

using shell::Json;
using shell::headless::HeadlessBackend;

// Each text is either accepted with the expected fields or rejected with its exact message, and an
// empty error marks acceptance.
TEST(PlainNotificationRequest, ReadsTitleBodyAndIconAndRejectsWhatIsMalformed) {
  const std::string rejected = "invalid args `options` for command `notify`: ";
  const struct {
    std::string text;
    std::string title, body, icon;  // when accepted
    std::string error;              // when rejected
  } cases[] = {
      {R"({"options":{"title":"Meeting started","body":"Record it?","icon":"skivra"}})",
       "Meeting started", "Record it?", "skivra", ""},
      {R"({"options":{"title":"Only a title"}})", "Only a title", "", "", ""},
      {R"({"options":{"title":"","body":null,"icon":null,"autoCancel":true,"extra":{"a":1}}})", "",
       "", "", ""},
      {R"({"options":{"title":"Grüße \u2028 </b>"}})", "Grüße \u2028 </b>", "", "", ""},
      {R"({"options":{}})", "", "", "", rejected + "missing field `options.title`"},
      {R"({"options":{"title":null}})", "", "", "",
       rejected + "invalid type for `options.title`: expected a string, found null"},
      {R"({"options":{"title":7}})", "", "", "",
       rejected + "invalid type for `options.title`: expected a string, found a number"},
      {R"({"options":{"title":"t","body":["b"]}})", "", "", "",
       rejected + "invalid type for `options.body`: expected a string or null, found an array"},
      {R"({"options":{"title":"t","icon":{}}})", "", "", "",
       rejected + "invalid type for `options.icon`: expected a string or null, found an object"},
      {R"({"options":"Meeting started"})", "", "", "",
       rejected + "invalid type for `options`: expected an object, found a string"},
      {R"({"options":null})", "", "", "", rejected + "missing field `options`"},
      {R"({"title":"t"})", "", "", "", rejected + "missing field `options`"},
      {R"(["options"])", "", "", "", rejected + "invalid type: expected an object, found an array"},
      {"null", "", "", "", rejected + "invalid type: expected an object, found null"},
      {R"({"options":{"title":"t")", "", "", "", rejected + "the arguments are not valid JSON"},
      {"", "", "", "", rejected + "the arguments are not valid JSON"},
      {"{\"options\":{\"title\":\"\xff\"}}", "", "", "",
       rejected + "the arguments are not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_plain_notification_text(c.text);
    if (c.error.empty()) {
      // ASSERT ends the test on a failed accept, so the field checks never read an empty result.
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
      EXPECT_EQ(decoded->title, c.title) << c.text;
      EXPECT_EQ(decoded->body, c.body) << c.text;
      EXPECT_EQ(decoded->icon, c.icon) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
}

// Theme names with '-', '.' or '_' pass unchanged. Paths, URLs of any scheme, names starting with
// a dot and names with a space become empty.
TEST(PlainNotificationIcon, OnlyThemeIconNamesReachTheService) {
  const struct {
    std::string given;
    std::string passed;
  } cases[] = {
      {"skivra", "skivra"},
      {"dialog-information", "dialog-information"},
      {"io.skivra_2", "io.skivra_2"},
      {"", ""},
      {"/favicon.ico", ""},
      {"/etc/passwd", ""},
      {"file:///tmp/x.png", ""},
      {"https://example.com/icon.png", ""},
      {"app://localhost/logo.svg", ""},
      {"..", ""},
      {".hidden", ""},
      {"icon name", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(service_icon(c.given), c.passed) << c.given;
}

// The program on the headless shell with the notification facility, its
// page commands granted as the compiled capability grants them.
class PlainNotificationCommands : public ::testing::Test {
 protected:
  void run(const std::function<void(HeadlessBackend&)>& drive,
           std::vector<std::string> permissions = {"notification:default"}) {
    HeadlessBackend backend([&](HeadlessBackend& b) {
      drive(b);
      // Exiting after drive makes backend.run return 0, which the assertion below checks.
      b.app().exit(0);
    });
    shell::AppSpec spec;
    spec.main_window = {"main", "Skivra AI", "", 800, 600, false};
    spec.capabilities = {shell::Capability{"voxledger", {"main"}, std::move(permissions)}};
    spec.facilities.push_back(reminders_.facility());
    ASSERT_EQ(backend.run(std::move(spec)), 0);
  }

  shell::fake::Notifier notifier_;
  shell::fake::Opener opener_;
  // Declared after the fakes because it is built from them, and members are initialised in
  // declaration order.
  Reminders reminders_{notifier_, opener_, "io.skivra"};
};

TEST_F(PlainNotificationCommands, PermissionFollowsTheNotificationService) {
  run([&](HeadlessBackend& b) {
    EXPECT_EQ(b.invoke("plugin:notification|is_permission_granted"), Json(true));
    EXPECT_EQ(b.invoke("plugin:notification|request_permission"), Json("granted"));
    // Flipping the fake's flag changes both answers on the very next calls.
    notifier_.running = false;
    EXPECT_EQ(b.invoke("plugin:notification|is_permission_granted"), Json(false));
    EXPECT_EQ(b.invoke("plugin:notification|request_permission"), Json("denied"));
  });
}

TEST_F(PlainNotificationCommands, NotifyShowsAPlainNotificationWhoseClickBringsTheWindowBack) {
  run([&](HeadlessBackend& b) {
    const Json args = {{"options",
                        {{"title", "Meeting started"},
                         {"body", "Record it?"},
                         {"icon", "https://example.com/i.png"}}}};
    EXPECT_EQ(b.invoke("plugin:notification|notify", args), Json(nullptr));
    ASSERT_EQ(notifier_.shown.size(), 1u);
    const shell::NotificationContent& content = notifier_.shown[0].content;
    EXPECT_EQ(content.kind, shell::NotificationContent::Kind::kPlain);
    // The app id is the identifier given to Reminders.
    EXPECT_EQ(content.app_id, "io.skivra");
    EXPECT_EQ(content.title, "Meeting started");
    EXPECT_EQ(content.body, "Record it?");
    EXPECT_EQ(content.icon, "");
    EXPECT_TRUE(content.buttons.empty());

    shell::Window* main = b.app().window("main");
    ASSERT_NE(main, nullptr);
    // The main window starts hidden, so becoming visible shows that the click handler ran.
    EXPECT_EQ(main->is_visible(), false);
    // An empty activation stands for a click on the body.
    notifier_.shown[0].on_activated("");
    EXPECT_EQ(main->is_visible(), true);
  });
}

TEST_F(PlainNotificationCommands, FailuresAndUnknownCommandsAreReportedAsText) {
  run([&](HeadlessBackend& b) {
    // The missing title is rejected before the notifier is touched.
    auto malformed = b.invoke("plugin:notification|notify", {{"options", {{"body", "b"}}}});
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error(),
              "invalid args `options` for command `notify`: missing field `options.title`");
    // Setting a failure makes the fake's show fail; the page sees it after the "Failed to show
    // notification: " prefix.
    notifier_.failure = "no notification service";
    auto refused = b.invoke("plugin:notification|notify", {{"options", {{"title", "t"}}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to show notification: no notification service");
    auto unknown = b.invoke("plugin:notification|get_pending");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command plugin:notification|get_pending not found");
  });
  // Neither the malformed call nor the failing one recorded a notification.
  EXPECT_TRUE(notifier_.shown.empty());
}

TEST_F(PlainNotificationCommands, AWindowWithoutTheGrantCannotNotify) {
  run(
      [&](HeadlessBackend& b) {
        auto denied = b.invoke("plugin:notification|notify", {{"options", {{"title", "t"}}}});
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error(), "notification.notify not allowed on window \"main\"");
      },
      {"event:default"});
  EXPECT_TRUE(notifier_.shown.empty());
}

}  // namespace
}  // namespace skivra::notify
