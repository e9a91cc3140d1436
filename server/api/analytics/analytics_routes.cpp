#include "api/analytics/analytics_routes.hpp"

#include <charconv>
#include <chrono>

#include "api/session.hpp"

namespace skivra::server::api::analytics {
namespace {

using http::BodyError;
using http::Json;
using http::Request;
using http::Response;

constexpr std::size_t kMaxEvents = 100;
constexpr std::size_t kMaxName = 200;
constexpr std::size_t kMaxProperties = 16 * 1024;
constexpr double kLatestMs = 32503680000000.0;  // the year 3000

const Json* member(const Json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto it = object.find(name); it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + count, value);
  if (ec != std::errc() || end != text.data() + at + count) return std::nullopt;
  return value;
}

std::expected<std::int64_t, BodyError> time_of(const Json* time, std::int64_t fallback) {
  if (time == nullptr) return fallback;
  if (time->is_number()) {
    const double value = time->get<double>();
    if (!(value >= 0 && value <= kLatestMs)) return http::body_error("\"time\" is out of range");
    return static_cast<std::int64_t>(value);
  }
  if (time->is_string()) {
    if (auto parsed = parse_iso8601_ms(time->get_ref<const std::string&>())) return *parsed;
  }
  return http::body_error("\"time\" must be epoch milliseconds or ISO 8601");
}

std::expected<store::AnalyticsEvent, BodyError> make_event(const Json* name, const Json* properties,
                                                           const Json* time,
                                                           std::int64_t received_at_ms) {
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return http::body_error("every event needs a \"name\"");
  }
  if (name->get_ref<const std::string&>().size() > kMaxName)
    return http::body_error("event name too long");
  if (properties != nullptr && !properties->is_object()) {
    return http::body_error("\"properties\" must be an object");
  }
  std::string properties_text =
      properties == nullptr ? std::string("{}")
                            : properties->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (properties_text.size() > kMaxProperties)
    return http::body_error("event properties too large");
  auto occurred = time_of(time, received_at_ms);
  if (!occurred) return std::unexpected(occurred.error());
  return store::AnalyticsEvent{0,           name->get<std::string>(), std::move(properties_text),
                               *occurred,   received_at_ms,           std::nullopt,
                               std::nullopt};
}

std::expected<store::AnalyticsEvent, BodyError> parse_event(const Json& item,
                                                            std::int64_t received_at_ms) {
  if (!item.is_object()) return http::body_error("every event must be an object");
  return make_event(member(item, {"name", "event"}), member(item, {"properties", "props"}),
                    member(item, {"time", "timestamp"}), received_at_ms);
}

// The analytics client's own message: {"type": ..., "payload": {...}}.
// "track" is an event; "identify", "increment", "decrement", "group" and
// "assign_group" are kept as events named by their type; session replay
// chunks are accepted and dropped.
std::expected<std::optional<store::AnalyticsEvent>, BodyError> parse_client_message(
    const Json& message, std::int64_t received_at_ms) {
  const std::string& type = message["type"].get_ref<const std::string&>();
  const Json* payload = member(message, {"payload"});
  if (payload == nullptr || !payload->is_object())
    return http::body_error("\"payload\" must be an object");
  if (type == "replay") return std::optional<store::AnalyticsEvent>();
  std::expected<store::AnalyticsEvent, BodyError> event = http::body_error("unknown message type");
  if (type == "track") {
    const Json* properties = member(*payload, {"properties"});
    const Json* stamp = properties != nullptr && properties->is_object()
                            ? member(*properties, {"__timestamp"})
                            : nullptr;
    event = make_event(member(*payload, {"name"}), properties, stamp, received_at_ms);
  } else if (type == "identify" || type == "increment" || type == "decrement" || type == "group" ||
             type == "assign_group") {
    const Json name = type;
    event = make_event(&name, payload, nullptr, received_at_ms);
  }
  if (!event) return std::unexpected(event.error());
  if (const Json* profile = member(*payload, {"profileId"}); profile && profile->is_string()) {
    event->profile_id = profile->get<std::string>();
  }
  return std::optional<store::AnalyticsEvent>(std::move(*event));
}

Json event_json(const store::AnalyticsEvent& event) {
  Json properties = Json::parse(event.properties, nullptr, false);
  return {{"id", event.id},
          {"name", event.name},
          {"properties", properties.is_discarded() ? Json::object() : properties},
          {"time", event.occurred_at_ms},
          {"received_at", event.received_at_ms},
          {"signed_in", event.user_id.has_value()},
          {"profile_id", event.profile_id ? Json(*event.profile_id) : Json(nullptr)}};
}

}  // namespace

std::optional<std::int64_t> parse_iso8601_ms(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t count = 0;
    std::int64_t scale = 100;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count) {
      millis += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (count == 0) return std::nullopt;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_mins = digits(text, at + 4, 2);
    if (!offset_hours || !offset_mins || at + 3 >= text.size() || text[at + 3] != ':') {
      return std::nullopt;
    }
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
    at += 6;
  } else {
    return std::nullopt;  // a time without a zone is ambiguous
  }
  if (at != text.size()) return std::nullopt;
  const auto seconds_since_epoch = sys_days(date).time_since_epoch() + hours(*hour) +
                                   minutes(*minute) + seconds(*second) - minutes(offset_minutes);
  return duration_cast<milliseconds>(seconds_since_epoch).count() + millis;
}

std::expected<std::vector<store::AnalyticsEvent>, BodyError> parse_events(
    std::string_view body, std::int64_t received_at_ms) {
  auto json = http::parse_json(body);
  if (!json) return std::unexpected(json.error());
  if (json->is_object() && json->contains("type") && (*json)["type"].is_string()) {
    auto event = parse_client_message(*json, received_at_ms);
    if (!event) return std::unexpected(event.error());
    std::vector<store::AnalyticsEvent> events;
    if (*event) events.push_back(std::move(**event));
    return events;
  }
  const Json* list = &*json;
  if (json->is_object()) {
    if (const Json* batch = member(*json, {"events", "batch"})) list = batch;
  }
  std::vector<store::AnalyticsEvent> events;
  if (list->is_array()) {
    if (list->empty()) return http::body_error("no events");
    if (list->size() > kMaxEvents) return http::body_error("at most 100 events per request");
    for (const Json& item : *list) {
      auto event = parse_event(item, received_at_ms);
      if (!event) return std::unexpected(event.error());
      events.push_back(std::move(*event));
    }
  } else {
    auto event = parse_event(*list, received_at_ms);
    if (!event) return std::unexpected(event.error());
    events.push_back(std::move(*event));
  }
  return events;
}

// Stores the events of `request`; `events` holds them on success.
std::expected<std::size_t, Response> collect(Services& services, const Request& request) {
  auto events = parse_events(request.body, services.now_ms());
  if (!events) return std::unexpected(http::bad_body(events.error()));
  // Anonymous visitors are welcome; a valid session ties the events to its user.
  if (request.header("Authorization")) {
    if (auto caller = authenticate(services, request)) {
      for (auto& event : *events) event.user_id = caller->user.id;
    }
  }
  if (!events->empty()) {
    if (auto stored = services.analytics.add(*events); !stored) {
      return std::unexpected(services.internal_error("analytics.add", stored.error()));
    }
  }
  return events->size();
}

void add_routes(http::Router& router, Services& services) {
  router.add("POST", "/api/analytics/events", [&services](const Request& request) -> Response {
    auto stored = collect(services, request);
    if (!stored) return std::move(stored.error());
    return http::ok({{"accepted", *stored}});
  });
  // The analytics client posts to "<apiUrl>/track" and reads the device and
  // session ids from a bare JSON reply.
  router.add("POST", "/api/analytics/track", [&services](const Request& request) -> Response {
    auto stored = collect(services, request);
    if (!stored) return std::move(stored.error());
    const std::string browser = std::string(request.header("openpanel-client-id").value_or("")) +
                                "\n" + std::string(request.header("User-Agent").value_or(""));
    Response response;
    response.body =
        Json{{"deviceId",
              crypto::base64url(crypto::digest_bytes(crypto::sha256(browser))).substr(0, 22)},
             {"sessionId", crypto::random_token(16)}}
            .dump();
    return response;
  });

  router.add("GET", "/dev/analytics",
             local_convenience(services, [&services](const Request& request) -> Response {
               std::int64_t after = 0;
               if (auto text = request.query_param("after")) {
                 const auto [end, ec] =
                     std::from_chars(text->data(), text->data() + text->size(), after);
                 if (ec != std::errc() || end != text->data() + text->size()) {
                   return http::failure(400, "after must be an event id");
                 }
               }
               auto events = services.analytics.list(request.query_param("name"), after, 1000);
               if (!events) return services.internal_error("analytics.list", events.error());
               Json list = Json::array();
               for (const auto& event : *events) list.push_back(event_json(event));
               return http::ok({{"list", std::move(list)}});
             }));
}

}  // namespace skivra::server::api::analytics
