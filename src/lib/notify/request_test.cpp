/*
 * Tests decode_request on a full request that also carries an unknown member. It checks that every
 * member is copied, and that the token may be absent or null and the actions list empty. It also
 * checks that each missing or mistyped member gives the shared rejection prefix followed by a
 * message naming the member by its path.
 */
#include "lib/notify/request.hpp"

#include <gtest/gtest.h>

namespace skivra::notify {
namespace {

using shell::Json;

// "somethingNew" is there to show that unknown members are ignored.
Json full_request() {
  return Json::parse(R"({
    "notificationId": "n-1", "eventKey": "cal:42", "calendarEventToken": "tok",
    "meetingTitle": "Weekly sync", "title": "Weekly sync is starting", "body": "Record it?",
    "actions": [{"id": "cancel", "title": "Not now"},
                {"id": "start-recording", "title": "Record", "primary": true}],
    "somethingNew": 1
  })");
}

TEST(ReminderRequest, DecodesEveryMember) {
  const auto request = decode_request(full_request());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->notification_id, "n-1");
  EXPECT_EQ(request->event_key, "cal:42");
  EXPECT_EQ(request->calendar_event_token, "tok");
  EXPECT_EQ(request->meeting_title, "Weekly sync");
  EXPECT_EQ(request->title, "Weekly sync is starting");
  EXPECT_EQ(request->body, "Record it?");
  ASSERT_EQ(request->actions.size(), 2u);
  EXPECT_EQ(request->actions[0].id, "cancel");
  EXPECT_EQ(request->actions[0].title, "Not now");
  EXPECT_FALSE(request->actions[0].primary);
  EXPECT_EQ(request->actions[1].id, "start-recording");
  EXPECT_TRUE(request->actions[1].primary);
}

// An erased token and a null token both decode to nullopt.
TEST(ReminderRequest, TokenMayBeAbsentOrNullAndActionsEmpty) {
  for (const bool absent : {true, false}) {
    Json json = full_request();
    if (absent) {
      json.erase("calendarEventToken");
    } else {
      json["calendarEventToken"] = nullptr;
    }
    json["actions"] = Json::array();
    const auto request = decode_request(json);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->calendar_event_token, std::nullopt);
    EXPECT_TRUE(request->actions.empty());
  }
}

// Each case changes one thing in a fresh full request and gives the expected text after the
// prefix. The texts name top-level members, action elements by index, and action members by path,
// with the expected and found JSON types.
TEST(ReminderRequest, RejectsMissingAndMistypedMembersByName) {
  const std::string prefix =
      "invalid args `notification` for command `show_calendar_notification`: ";
  struct Case {
    std::function<void(Json&)> change;
    std::string why;
  };
  const Case cases[] = {
      {[](Json& j) { j.erase("notificationId"); }, "missing field `notificationId`"},
      {[](Json& j) { j.erase("body"); }, "missing field `body`"},
      {[](Json& j) { j["eventKey"] = 42; },
       "invalid type for `eventKey`: expected a string, found a number"},
      {[](Json& j) { j["title"] = nullptr; },
       "invalid type for `title`: expected a string, found null"},
      {[](Json& j) { j["calendarEventToken"] = false; },
       "invalid type for `calendarEventToken`: expected a string or null, found a boolean"},
      {[](Json& j) { j["actions"] = Json::object(); },
       "invalid type for `actions`: expected an array, found an object"},
      {[](Json& j) { j.erase("actions"); }, "missing field `actions`"},
      {[](Json& j) { j["actions"][1] = "start-recording"; },
       "invalid type for `actions[1]`: expected an object, found a string"},
      {[](Json& j) { j["actions"][1].erase("title"); }, "missing field `actions[1].title`"},
      {[](Json& j) { j["actions"][0]["id"] = Json::array(); },
       "invalid type for `actions[0].id`: expected a string, found an array"},
      {[](Json& j) { j["actions"][1]["primary"] = "yes"; },
       "invalid type for `actions[1].primary`: expected a boolean, found a string"},
      // The first problem in member order is the one reported.
      {[](Json& j) {
         // Two problems at once: eventKey is read before meetingTitle, so its type error is the
         // one reported.
         j.erase("meetingTitle");
         j["eventKey"] = 1;
       },
       "invalid type for `eventKey`: expected a string, found a number"},
      {[](Json& j) { j = Json::array(); }, "invalid type: expected an object, found an array"},
  };
  // Every case changes its own copy, so the cases cannot affect one another.
  for (const auto& c : cases) {
    Json json = full_request();
    c.change(json);
    const auto request = decode_request(json);
    ASSERT_FALSE(request) << c.why;
    EXPECT_EQ(request.error(), prefix + c.why);
  }
}

}  // namespace
}  // namespace skivra::notify
