/*
 * Tests the reminder commands end to end on the headless shell with a fake notifier and opener.
 * Each test runs its own event loop through run, which installs the Reminders facility so show has
 * an App, and sends page invocations through the CommandRouter. The tests then inspect what the
 * fakes recorded: shown notifications and their activation callbacks, opened URLs, window calls
 * and page events.
 */
#include "lib/notify/reminders.hpp"

#include <gtest/gtest.h>

#include "shell/fake_services.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::notify {
namespace {

using shell::Json;
using shell::headless::HeadlessBackend;

// A reminder with two actions; without the token the member is erased rather than set to null.
Json reminder(bool with_token) {
  Json request = Json::parse(R"({
    "notificationId": "n-7", "eventKey": "evt-1", "calendarEventToken": "tok-9",
    "meetingTitle": "Design review", "title": "Design review starts now", "body": "Record it?",
    "actions": [{"id": "cancel", "title": "Dismiss"},
                {"id": "start-recording", "title": "Start recording", "primary": true}]
  })");
  if (!with_token) request.erase("calendarEventToken");
  return request;
}

// The program on the headless shell with the reminder commands and facility.
class ReminderCommands : public ::testing::Test {
 protected:
  // Commands are registered once per fixture, before any run, so every loop in a test uses the
  // same router.
  ReminderCommands() { reminders_.register_commands(router_); }

  // Runs `drive` inside the event loop, then quits.
  void run(const std::function<void(HeadlessBackend&)>& drive) {
    // The backend calls this inside the loop; exiting with 0 afterwards ends the run, and run
    // asserts that status.
    HeadlessBackend backend([&](HeadlessBackend& b) {
      drive(b);
      b.app().exit(0);
    });
    shell::AppSpec spec;
    spec.main_window = {"main", "Skivra", "", 800, 600, false};
    // Without the facility, start never sets the App and show would fail with kShowFailed.
    spec.facilities.push_back(reminders_.facility());
    spec.commands = [this](const shell::InvokeRequest& request, shell::Reply reply) {
      return router_.handle(request, std::move(reply));
    };
    ASSERT_EQ(backend.run(std::move(spec)), 0);
  }

  shell::fake::Notifier notifier_;
  shell::fake::Opener opener_;
  Reminders reminders_{notifier_, opener_, "io.skivra"};
  bridge::CommandRouter router_;
};

TEST_F(ReminderCommands, ShowsTitleBodyAndButtonsInOrder) {
  run([&](HeadlessBackend& b) {
    EXPECT_EQ(b.invoke("show_calendar_notification", {{"notification", reminder(true)}}),
              Json(nullptr));
    Json empty = reminder(false);
    empty["actions"] = Json::array();
    EXPECT_EQ(b.invoke("show_calendar_notification", {{"notification", empty}}), Json(nullptr));
  });
  ASSERT_EQ(notifier_.shown.size(), 2u);
  const shell::NotificationContent& content = notifier_.shown[0].content;
  EXPECT_EQ(content.app_id, "io.skivra");
  EXPECT_EQ(content.title, "Design review starts now");
  EXPECT_EQ(content.body, "Record it?");
  ASSERT_EQ(content.buttons.size(), 2u);
  EXPECT_EQ(content.buttons[0].id, "cancel");
  EXPECT_EQ(content.buttons[0].caption, "Dismiss");
  EXPECT_EQ(content.buttons[1].id, "start-recording");
  EXPECT_EQ(content.buttons[1].caption, "Start recording");
  EXPECT_TRUE(notifier_.shown[1].content.buttons.empty());
}

// Each case gives the activation string, the action id the page should see, and whether the main
// window is focused. An empty activation is a click on the body and is reported as
// start-recording. Only start-recording focuses; cancel and an unlisted "snooze" pass through
// unchanged and leave the window alone.
TEST_F(ReminderCommands, ActivationsReportTheActionAndFocusOnlyToRecord) {
  struct Case {
    bool with_token;
    std::string activation;  // empty: a click on the body
    std::string action_id;
    bool focuses;
  };
  const Case cases[] = {
      {true, "start-recording", "start-recording", true},
      {true, "cancel", "cancel", false},
      {true, "", "start-recording", true},
      {false, "cancel", "cancel", false},
      {false, "", "start-recording", true},
      {true, "snooze", "snooze", false},
  };
  for (const auto& c : cases) {
    // The cases share the fake notifier, so its record is cleared to make shown[0] this case's
    // notification.
    notifier_.shown.clear();
    run([&](HeadlessBackend& b) {
      ASSERT_TRUE(
          b.invoke("show_calendar_notification", {{"notification", reminder(c.with_token)}}));
      ASSERT_EQ(notifier_.shown.size(), 1u);
      // Events from earlier in the run are dropped, so the one event checked is the activation's.
      b.page_events.clear();
      notifier_.shown[0].on_activated(c.activation);

      const auto& calls = b.window("main")->calls();
      EXPECT_EQ(b.window("main")->focused(), c.focuses) << c.activation;
      if (c.focuses) {
        // Focusing means exactly these three window calls, in this order.
        EXPECT_EQ(calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
      } else {
        EXPECT_TRUE(calls.empty()) << c.activation;
      }
      ASSERT_EQ(b.page_events.size(), 1u);
      EXPECT_EQ(b.page_events[0].first, "calendar-notification-action");
      Json expected = Json::object();
      expected["notificationId"] = "n-7";
      expected["eventKey"] = "evt-1";
      // An absent token is reported as null, not left out.
      expected["calendarEventToken"] = c.with_token ? Json("tok-9") : Json(nullptr);
      expected["meetingTitle"] = "Design review";
      expected["actionId"] = c.action_id;
      EXPECT_EQ(b.page_events[0].second.dump(), expected.dump()) << c.activation;
    });
  }
}

// A window that refuses to show does not stop the action event from being emitted.
TEST_F(ReminderCommands, AFailedFocusStillReportsTheAction) {
  run([&](HeadlessBackend& b) {
    ASSERT_TRUE(b.invoke("show_calendar_notification", {{"notification", reminder(true)}}));
    b.window("main")->fail("show", "no display");
    b.page_events.clear();
    notifier_.shown[0].on_activated("");
    ASSERT_EQ(b.page_events.size(), 1u);
    EXPECT_EQ(b.page_events[0].second["actionId"], "start-recording");
  });
}

TEST_F(ReminderCommands, FailuresCarryTheirTexts) {
  run([&](HeadlessBackend& b) {
    Json bad = reminder(true);
    // Removing the first action's id surfaces the decoder's message, with the member's path,
    // unchanged.
    bad["actions"][0].erase("id");
    EXPECT_EQ(b.invoke("show_calendar_notification", {{"notification", bad}}),
              std::unexpected(std::string("invalid args `notification` for command "
                                          "`show_calendar_notification`: missing field "
                                          "`actions[0].id`")));
    // A notifier failure gets the "Failed to show calendar notification: " prefix. Neither failed
    // call records anything in shown, which is checked after the run.
    notifier_.failure = "org.freedesktop.Notifications was not provided by any .service files";
    EXPECT_EQ(b.invoke("show_calendar_notification", {{"notification", reminder(true)}}),
              std::unexpected(std::string("Failed to show calendar notification: "
                                          "org.freedesktop.Notifications was not provided by "
                                          "any .service files")));
  });
  EXPECT_TRUE(notifier_.shown.empty());
}

TEST_F(ReminderCommands, MeetingLinksOfKnownSchemesOpenUnchanged) {
  const std::vector<std::string> accepted = {
      "ZOOMMTG://zoom.us/join?confno=123&pwd=Ab",
      "MsTeams:/l/meetup-join/19%3ameeting",
      "https://meet.example.com/abc-defg",
      "HTTP://example.com",
      "slack://channel?team=T1&id=C2",
      "webex:",
      "Discord:",
  };
  const std::vector<std::string> refused = {
      "ftp://example.com/x",
      "tel:+15551234",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "zoomus://zoom.us/join",
      "slack:channel",
      "mailto:a@b.c",
      "webex",
      "",
  };
  run([&](HeadlessBackend& b) {
    for (const auto& url : accepted) {
      EXPECT_EQ(b.invoke("open_calendar_meeting_url", {{"url", url}}), Json(nullptr)) << url;
    }
    for (const auto& url : refused) {
      EXPECT_EQ(b.invoke("open_calendar_meeting_url", {{"url", url}}),
                std::unexpected(std::string("Unsupported calendar meeting URL scheme")))
          << url;
    }
    // The failing opener still records the URL, so its entry is popped before the recorded list is
    // compared with the accepted one.
    opener_.failure = "no application for zoommtg";
    EXPECT_EQ(b.invoke("open_calendar_meeting_url", {{"url", "zoommtg://x"}}),
              std::unexpected(std::string("Failed to open calendar meeting URL: no application "
                                          "for zoommtg")));
  });
  opener_.opened.pop_back();
  EXPECT_EQ(opener_.opened, accepted);
}

}  // namespace
}  // namespace skivra::notify
