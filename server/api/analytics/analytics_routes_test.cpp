/*
 * Tests the analytics collector at two levels: parse_events and parse_iso8601_ms are called
 * directly, and the HTTP routes are driven through a TestServer. The parse tests pass a fixed
 * receive time, so each event's received_at_ms and its default occurred_at_ms can be compared
 * against that value. The collector and limit tests post to /api/analytics/events or
 * /api/analytics/track, move the server clock with advance(), and read the stored events back
 * through /dev/analytics, which exists only in local mode. The helpers track_of_size and
 * post_until_refused build padded track messages and post them until the first reply that is not
 * 200.
 */
#include "api/analytics/analytics_routes.hpp"

#include <gtest/gtest.h>

#include "testing/test_server.hpp"

namespace skivra::server::api::analytics {
namespace {

using testing::Json;
using testing::TestServer;

// Five body shapes must parse: a single object naming the event by name or by event, a bare list
// of such objects, and an object that wraps the list under events or under batch. Each shape
// yields the listed names in order.
TEST(AnalyticsParse, AcceptsSingleEventsListsAndBatches) {
  const std::int64_t received = 5000;
  const struct {
    const char* body;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"name":"login","properties":{"method":"google"}})", {"login"}},
      {R"({"event":"logout"})", {"logout"}},
      {R"([{"name":"a"},{"event":"b"}])", {"a", "b"}},
      {R"({"events":[{"name":"a"}]})", {"a"}},
      {R"({"batch":[{"name":"a"},{"name":"b","props":{"x":1}}]})", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // received stands in for the server's receive time, and every parsed event must carry it as
    // received_at_ms, whatever the body says.
    auto events = parse_events(c.body, received);
    ASSERT_TRUE(events) << events.error().message;
    std::vector<std::string> names;
    for (const auto& event : *events) {
      names.push_back(event.name);
      EXPECT_EQ(event.received_at_ms, received);
    }
    EXPECT_EQ(names, c.names);
  }
  // A numeric time field becomes occurred_at_ms unchanged. Properties are kept as serialized JSON
  // text, so they are parsed back before the comparison.
  auto event = parse_events(R"({"name":"x","properties":{"k":"v"},"time":1234})", received);
  EXPECT_EQ(event->front().occurred_at_ms, 1234);
  EXPECT_EQ(Json::parse(event->front().properties), Json({{"k", "v"}}));
  // With no time field, the occurred time falls back to the receive time, which is 5000 here.
  EXPECT_EQ(parse_events(R"({"name":"x"})", received)->front().occurred_at_ms, received);
}

// Bodies in the {type, payload} form. track keeps the payload's name, identify and increment
// become events named after their type, and replay is accepted but stores no event.
TEST(AnalyticsParse, TheClientsOwnMessages) {
  const struct {
    const char* body;
    std::optional<std::string> name;  // nothing: accepted, not stored
    std::optional<std::string> profile;
    std::int64_t time;
  } cases[] = {
      {R"({"type":"track","payload":{"name":"login","profileId":"u1","properties":{"method":"google"}}})",
       "login", "u1", 77},
      {R"({"type":"track","payload":{"name":"x","properties":{"__timestamp":"2026-06-15T12:00:00.500Z"}}})",
       "x", std::nullopt, 1781524800500},
      {R"({"type":"identify","payload":{"profileId":"u2","email":"a@b.io","firstName":"A"}})",
       "identify", "u2", 77},
      {R"({"type":"increment","payload":{"profileId":"u3","property":"visits","value":1}})",
       "increment", "u3", 77},
      {R"({"type":"replay","payload":{"chunk":"...","events":[]}})", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The receive time is 77, so a 77 in the cases means the message gave no time. The __timestamp
    // property overrides it with an ISO 8601 time that keeps milliseconds.
    auto events = parse_events(c.body, 77);
    ASSERT_TRUE(events) << events.error().message;
    // An unset name marks a message that must succeed with an empty event list, as replay does.
    if (!c.name) {
      EXPECT_TRUE(events->empty());
      continue;
    }
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().name, c.name);
    EXPECT_EQ(events->front().profile_id, c.profile);
    EXPECT_EQ(events->front().occurred_at_ms, c.time);
  }
  // identify keeps payload fields such as email in the event's properties.
  const auto identify =
      parse_events(R"({"type":"identify","payload":{"profileId":"u2","email":"a@b.io"}})", 0);
  EXPECT_EQ(Json::parse(identify->front().properties)["email"], "a@b.io");
  // Each of these must fail: a track payload that is empty or not an object, a missing payload, an
  // unknown type, and a __timestamp that is not an ISO 8601 time.
  for (const char* bad :
       {R"({"type":"track","payload":{}})", R"({"type":"track","payload":[]})",
        R"({"type":"track"})", R"({"type":"explode","payload":{}})",
        R"({"type":"track","payload":{"name":"x","properties":{"__timestamp":"soon"}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_events(bad, 0));
  }
}

// Each body must be refused as a whole. The cases are non-JSON, an empty list or object, an empty
// or non-string name, non-object properties, a time that is a string, negative, out of range or
// boolean, a list with one non-object item, a 201-character name, 101 events in one body, and
// properties of about 17000 bytes.
TEST(AnalyticsParse, RefusesWhatIsNotAnEvent) {
  std::string hundred_and_one = "[";
  // A comma goes before every item except the first, so the result is a valid list of 101 minimal
  // events.
  for (int i = 0; i < 101; ++i) hundred_and_one += std::string(i ? "," : "") + R"({"name":"e"})";
  hundred_and_one += "]";
  const std::string big_properties =
      R"({"name":"x","properties":{"p":")" + std::string(17000, 'a') + R"("}})";
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), std::string("{}"),
        std::string(R"({"name":""})"), std::string(R"({"name":5})"),
        std::string(R"({"name":"x","properties":[1]})"),
        std::string(R"({"name":"x","time":"yesterday"})"), std::string(R"({"name":"x","time":-5})"),
        std::string(R"({"name":"x","time":1e300})"), std::string(R"({"name":"x","time":true})"),
        std::string(R"([{"name":"ok"}, 7])"),
        std::string(R"({"name":")") + std::string(201, 'n') + "\"}", hundred_and_one,
        big_properties}) {
    // Only the first 60 characters are traced, because two of the bodies are thousands of bytes
    // long.
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_FALSE(parse_events(body, 0));
  }
}

// Accepted forms are whole seconds with Z, a fraction of one to nine digits cut to milliseconds
// (.1 gives 100 ms, and nine digits keep only the first three), and a ±hh:mm offset that is
// subtracted, so 14:00+02:00 and 07:30-04:30 both equal the 12:00Z value. Everything else gives
// nullopt: no zone, a lowercase z, trailing text, a day past its month's end, hour 25, 60 as
// minute or second, signs or blanks inside fields, a year that is not four digits, an offset
// without a colon or out of range, and an empty or ten-digit fraction.
TEST(AnalyticsParse, Iso8601Times) {
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-06-15T12:00:00Z", 1781524800000},
      {"2026-06-15T12:00:00.250Z", 1781524800250},
      {"2026-06-15T12:00:00.1Z", 1781524800100},
      {"2026-06-15T14:00:00+02:00", 1781524800000},
      {"2026-06-15T07:30:00-04:30", 1781524800000},
      {"1970-01-01T00:00:00Z", 0},
      {"2026-06-15T12:00:00", std::nullopt},
      {"2026-02-30T12:00:00Z", std::nullopt},
      {"2026-06-15T25:00:00Z", std::nullopt},
      {"2026-06-15T12:00:00.Z", std::nullopt},
      {"2026-06-15T12:00:00Zjunk", std::nullopt},
      {"2026-6-15T12:00:00Z", std::nullopt},
      {"", std::nullopt},
      // Signs, blanks and out-of-range fields inside the number fields.
      {"2026-06-15T-1:00:00Z", std::nullopt},
      {"2026-06-15T12:-1:00Z", std::nullopt},
      {"2026-06-15T12:00:-1Z", std::nullopt},
      {"2026-06-15T 1:00:00Z", std::nullopt},
      {"2026-06-15T12:00:60Z", std::nullopt},
      {"2026-06-15T12:60:00Z", std::nullopt},
      {"+026-06-15T12:00:00Z", std::nullopt},
      {"2026-06-15T12:00:00+99:00", std::nullopt},
      {"2026-06-15T12:00:00+02:60", std::nullopt},
      {"2026-06-15T12:00:00+-2:00", std::nullopt},
      {"2026-06-15T12:00:00+0200", std::nullopt},
      {"2026-06-15T12:00:00.1234567890Z", std::nullopt},
      {"2026-06-15T12:00:00.123456789Z", 1781524800123},
      {"2026-06-15T12:00:00z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_iso8601_ms(c.text), c.ms);
  }
}

// Both spellings of time share one accepted range. It starts at the epoch, which is 0, and ends at
// 32503680000000 ms inclusive. The ISO time at that bound is accepted, and one millisecond past
// either form is refused.
TEST(AnalyticsParse, IsoTimesHaveTheRangeOfNumericOnes) {
  const struct {
    const char* time;
    bool accepted;
  } cases[] = {
      {"\"1970-01-01T00:00:00Z\"", true},
      {"0", true},
      {"\"1969-12-31T23:59:59Z\"", false},
      {"-1", false},
      {"\"0001-01-01T00:00:00Z\"", false},
      {"\"3000-01-01T00:00:00Z\"", true},
      {"32503680000000", true},
      {"\"3000-01-01T00:00:00.001Z\"", false},
      {"32503680000001", false},
      {"\"9999-12-31T23:59:59Z\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    // The time text is spliced into the JSON raw, so quoted cases arrive as strings and bare ones
    // as numbers.
    EXPECT_EQ(parse_events(std::string(R"({"name":"x","time":)") + c.time + "}", 5).has_value(),
              c.accepted);
  }
}

// Posts an anonymous event, a signed-in pair, a stale-token event and a malformed body. It then
// reads them back in arrival order, each with an id, a signed_in flag and a time in milliseconds.
TEST(AnalyticsCollector, StoresEventsAndTiesSignedInOnesToTheUser) {
  TestServer server;
  const auto& client = server.client();
  // A code() of 0 in the reply envelope marks an accepted post.
  EXPECT_EQ(client
                .post("/api/analytics/events",
                      {{"name", "page_view"}, {"properties", {{"route_path", "/home"}}}})
                .code(),
            0);
  const std::string token = server.sign_in("events@example.com");
  const auto reply =
      client.post("/api/analytics/events",
                  Json::array({{{"name", "login"}, {"properties", {{"method", "email-otp"}}}},
                               {{"name", "logout"}}}),
                  testing::bearer(token));
  // Both events in the posted list count toward accepted.
  EXPECT_EQ(reply.json()["data"]["accepted"], 2);
  // A stale token does not lose the event; it is kept as anonymous.
  EXPECT_EQ(
      client.post("/api/analytics/events", {{"name", "late"}}, testing::bearer("stale")).code(), 0);
  // A body with no event name gets 400 and stores nothing, so four events are listed below:
  // page_view, login, logout and late.
  EXPECT_EQ(client.post("/api/analytics/events", {{"nope", 1}}).status, 400u);

  const Json list = client.get("/dev/analytics").json()["data"]["list"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["name"], "page_view");
  EXPECT_EQ(list[0]["properties"]["route_path"], "/home");
  EXPECT_EQ(list[0]["signed_in"], false);
  // Stored times are in milliseconds while server.now() is in seconds, hence the factor of 1000.
  EXPECT_EQ(list[0]["time"], server.now() * 1000);
  EXPECT_EQ(list[1]["name"], "login");
  EXPECT_EQ(list[1]["signed_in"], true);
  // Index 3 is the stale-token event, stored without a user.
  EXPECT_EQ(list[3]["signed_in"], false);

  // name filters by event name. after=<id> returns only later events, so after the third event
  // only the fourth is left. A non-numeric after gets 400.
  const Json logins = client.get("/dev/analytics?name=login").json()["data"]["list"];
  ASSERT_EQ(logins.size(), 1u);
  const std::string after = "/dev/analytics?after=" + std::to_string(list[2]["id"].get<int>());
  EXPECT_EQ(client.get(after).json()["data"]["list"].size(), 1u);
  EXPECT_EQ(client.get("/dev/analytics?after=x").status, 400u);
}

// The track endpoint answers CORS preflights for the caller's origin. Instead of the usual
// envelope, it replies with a deviceId and a sessionId.
TEST(AnalyticsCollector, TrackEndpointSpeaksTheClientsProtocol) {
  TestServer server;
  const auto& client = server.client();
  const testing::Headers headers = {
      {"Origin", "app://localhost"}, {"openpanel-client-id", "client-1"}, {"User-Agent", "test"}};
  const auto preflight = client.request(
      "OPTIONS", "/api/analytics/track", "",
      {{"Origin", "app://localhost"},
       {"Access-Control-Request-Method", "POST"},
       {"Access-Control-Request-Headers",
        "content-type,openpanel-client-id,openpanel-sdk-name,openpanel-sdk-version"}});
  // The preflight echoes the requested header list back verbatim.
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"),
            "content-type,openpanel-client-id,openpanel-sdk-name,openpanel-sdk-version");

  const auto first =
      client.post("/api/analytics/track",
                  {{"type", "track"},
                   {"payload", {{"name", "screen_view"}, {"properties", {{"__path", "/home"}}}}}},
                  headers);
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "app://localhost");
  const Json ids = first.json();
  // The device id is 22 characters long. A second post with the same origin, client id and user
  // agent must get the same one.
  EXPECT_EQ(ids["deviceId"].get<std::string>().size(), 22u);
  EXPECT_FALSE(ids["sessionId"].get<std::string>().empty());
  const auto second =
      client.post("/api/analytics/track",
                  {{"type", "replay"}, {"payload", {{"chunk", std::string(1000, 'r')}}}}, headers);
  // A replay message gets 200 but adds nothing, so screen_view is the only event found below.
  EXPECT_EQ(second.status, 200u);
  EXPECT_EQ(second.json()["deviceId"], ids["deviceId"]);  // the same browser
  EXPECT_EQ(client.post("/api/analytics/track", {{"type", "nonsense"}, {"payload", Json::object()}})
                .status,
            400u);

  const Json list = client.get("/dev/analytics").json()["data"]["list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "screen_view");
  EXPECT_EQ(list[0]["properties"]["__path"], "/home");
}

// In remote mode events are still collected, but the /dev/analytics reader answers 404.
TEST(AnalyticsCollector, TheReaderExistsOnlyInLocalMode) {
  TestServer server(TestServer::remote());
  EXPECT_EQ(server.client().post("/api/analytics/events", {{"name", "x"}}).code(), 0);
  EXPECT_EQ(server.client().get("/dev/analytics").status, 404u);
}

// A track message whose properties are about `bytes` long.
Json track_of_size(std::size_t bytes, int index = 0) {
  // The index in the properties lets tests tell which events survived. The pad makes the
  // serialized properties roughly bytes long.
  return {{"type", "track"},
          {"payload",
           {{"name", "flood"}, {"properties", {{"i", index}, {"pad", std::string(bytes, 'p')}}}}}};
}

// Posts `bytes`-sized events until one is refused (at most `limit`); returns
// how many were accepted.
int post_until_refused(const TestServer& server, std::size_t bytes, int limit,
                       testing::Reply* refusal = nullptr) {
  // i counts the 200 replies so far, so returning i at the first refusal gives the number
  // accepted. When refusal is given, it receives that refused reply.
  for (int i = 0; i < limit; ++i) {
    auto reply = server.client().post("/api/analytics/track", track_of_size(bytes, i));
    if (reply.status != 200) {
      if (refusal != nullptr) *refusal = reply;
      return i;
    }
  }
  return limit;
}

TEST(AnalyticsLimits, OneClientIsCutOffAndResumesOnceItsMinuteHasPassed) {
  TestServer server;  // the defaults: 256 KiB a minute per client
  testing::Reply refusal;
  // 15 KiB events against the 256 KiB-per-minute default: 256/15 is about 17. Each message's other
  // fields add size, so 16 to 18 accepted events are allowed.
  const int accepted = post_until_refused(server, 15 * 1024, 100, &refusal);
  EXPECT_GE(accepted, 16);
  EXPECT_LE(accepted, 18);
  EXPECT_EQ(refusal.status, 429u);
  EXPECT_EQ(refusal.code(), 429);
  // Retry-After is in whole seconds until the client's minute ends. A missing header reads as 0
  // and fails the next check.
  const int retry_after = std::stoi(refusal.header("Retry-After").value_or("0"));
  EXPECT_GT(retry_after, 0);
  EXPECT_LE(retry_after, 60);
  // Refused events are not stored, so the list holds exactly the accepted ones.
  EXPECT_EQ(server.client().get("/dev/analytics").json()["data"]["list"].size(),
            static_cast<std::size_t>(accepted));
  // Moving the clock forward by Retry-After seconds must be enough for the client to post again.
  server.advance(retry_after);
  EXPECT_EQ(server.client().post("/api/analytics/track", track_of_size(100)).status, 200u);
}

// With a 1 MiB per-client allowance, only the 32 KiB total cap can stop 4 KiB events: 32/4 is 8,
// with one either way for message overhead.
TEST(AnalyticsLimits, AllClientsTogetherHaveACap) {
  TestServer::Config config;
  config.analytics.client_bytes_per_minute = 1024 * 1024;
  config.analytics.total_bytes_per_minute = 32 * 1024;
  TestServer server(config);
  const int accepted = post_until_refused(server, 4 * 1024, 100);
  EXPECT_GE(accepted, 7);
  EXPECT_LE(accepted, 9);
}

// Rate limits are set high so that only the storage rules act. Sixty events of about 4 KiB, some
// 240 KiB in all, must be trimmed to at most 64 KiB by dropping the oldest, while still keeping at
// least half of that.
TEST(AnalyticsLimits, StoredEventsKeepToTheirSizeAndAge) {
  TestServer::Config config;
  config.analytics.client_bytes_per_minute = 64 * 1024 * 1024;
  config.analytics.total_bytes_per_minute = 64 * 1024 * 1024;
  config.analytics.max_stored_bytes = 64 * 1024;
  config.analytics.max_age_days = 30;
  TestServer server(config);
  ASSERT_EQ(post_until_refused(server, 4 * 1024, 60), 60);
  Json list = server.client().get("/dev/analytics").json()["data"]["list"];
  std::size_t stored = 0;
  // Stored size is measured as the serialized properties of each event.
  for (const Json& event : list) stored += event["properties"].dump().size();
  EXPECT_LE(stored, 64u * 1024);
  EXPECT_GE(stored, 32u * 1024);
  EXPECT_EQ(list.back()["properties"]["i"], 59);  // the newest stay

  // After 31 days every earlier event is past the 30-day limit, so the one posted afterwards must
  // be the only event listed.
  server.advance(31 * 86400);
  ASSERT_EQ(server.client().post("/api/analytics/track", track_of_size(10, 1000)).status, 200u);
  list = server.client().get("/dev/analytics").json()["data"]["list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["properties"]["i"], 1000);
}

}  // namespace
}  // namespace skivra::server::api::analytics
