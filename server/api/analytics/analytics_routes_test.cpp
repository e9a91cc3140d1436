#include "api/analytics/analytics_routes.hpp"

#include <gtest/gtest.h>

#include "testing/test_server.hpp"

namespace skivra::server::api::analytics {
namespace {

using testing::Json;
using testing::TestServer;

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
    auto events = parse_events(c.body, received);
    ASSERT_TRUE(events) << events.error().message;
    std::vector<std::string> names;
    for (const auto& event : *events) {
      names.push_back(event.name);
      EXPECT_EQ(event.received_at_ms, received);
    }
    EXPECT_EQ(names, c.names);
  }
  auto event = parse_events(R"({"name":"x","properties":{"k":"v"},"time":1234})", received);
  EXPECT_EQ(event->front().occurred_at_ms, 1234);
  EXPECT_EQ(Json::parse(event->front().properties), Json({{"k", "v"}}));
  EXPECT_EQ(parse_events(R"({"name":"x"})", received)->front().occurred_at_ms, received);
}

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
    auto events = parse_events(c.body, 77);
    ASSERT_TRUE(events) << events.error().message;
    if (!c.name) {
      EXPECT_TRUE(events->empty());
      continue;
    }
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().name, c.name);
    EXPECT_EQ(events->front().profile_id, c.profile);
    EXPECT_EQ(events->front().occurred_at_ms, c.time);
  }
  const auto identify =
      parse_events(R"({"type":"identify","payload":{"profileId":"u2","email":"a@b.io"}})", 0);
  EXPECT_EQ(Json::parse(identify->front().properties)["email"], "a@b.io");
  for (const char* bad :
       {R"({"type":"track","payload":{}})", R"({"type":"track","payload":[]})",
        R"({"type":"track"})", R"({"type":"explode","payload":{}})",
        R"({"type":"track","payload":{"name":"x","properties":{"__timestamp":"soon"}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_events(bad, 0));
  }
}

TEST(AnalyticsParse, RefusesWhatIsNotAnEvent) {
  std::string hundred_and_one = "[";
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
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_FALSE(parse_events(body, 0));
  }
}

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_iso8601_ms(c.text), c.ms);
  }
}

TEST(AnalyticsCollector, StoresEventsAndTiesSignedInOnesToTheUser) {
  TestServer server;
  const auto& client = server.client();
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
  EXPECT_EQ(reply.json()["data"]["accepted"], 2);
  // A stale token does not lose the event; it is kept as anonymous.
  EXPECT_EQ(
      client.post("/api/analytics/events", {{"name", "late"}}, testing::bearer("stale")).code(), 0);
  EXPECT_EQ(client.post("/api/analytics/events", {{"nope", 1}}).status, 400u);

  const Json list = client.get("/dev/analytics").json()["data"]["list"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["name"], "page_view");
  EXPECT_EQ(list[0]["properties"]["route_path"], "/home");
  EXPECT_EQ(list[0]["signed_in"], false);
  EXPECT_EQ(list[0]["time"], server.now() * 1000);
  EXPECT_EQ(list[1]["name"], "login");
  EXPECT_EQ(list[1]["signed_in"], true);
  EXPECT_EQ(list[3]["signed_in"], false);

  const Json logins = client.get("/dev/analytics?name=login").json()["data"]["list"];
  ASSERT_EQ(logins.size(), 1u);
  const std::string after = "/dev/analytics?after=" + std::to_string(list[2]["id"].get<int>());
  EXPECT_EQ(client.get(after).json()["data"]["list"].size(), 1u);
  EXPECT_EQ(client.get("/dev/analytics?after=x").status, 400u);
}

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
  EXPECT_EQ(ids["deviceId"].get<std::string>().size(), 22u);
  EXPECT_FALSE(ids["sessionId"].get<std::string>().empty());
  const auto second =
      client.post("/api/analytics/track",
                  {{"type", "replay"}, {"payload", {{"chunk", std::string(1000, 'r')}}}}, headers);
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

TEST(AnalyticsCollector, TheReaderExistsOnlyInLocalMode) {
  TestServer server(TestServer::remote());
  EXPECT_EQ(server.client().post("/api/analytics/events", {{"name", "x"}}).code(), 0);
  EXPECT_EQ(server.client().get("/dev/analytics").status, 404u);
}

}  // namespace
}  // namespace skivra::server::api::analytics
