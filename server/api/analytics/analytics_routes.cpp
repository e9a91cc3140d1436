/*
 * Accepts analytics events over HTTP, either in a generic batch shape or as the analytics client's
 * typed messages, and stores them. A POST is parsed into events and costed by their stored size.
 * The cost is charged against a per-client and a global byte allowance, and the events are
 * optionally tied to a signed-in user, then written and handed to Retention, which trims by age
 * and size. One Collector, shared by all routes, holds the store, both allowances and the
 * retention state.
 */
#include "api/analytics/analytics_routes.hpp"

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "api/session.hpp"
#include "api/throttle.hpp"
#include "http/client_key.hpp"

namespace skivra::server::api::analytics {
namespace {

using http::BodyError;
using http::Json;
using http::Request;
using http::Response;

// Per-request limits: at most 100 events, names up to 200 bytes, properties up to 16 KiB once
// serialised.
constexpr std::size_t kMaxEvents = 100;
constexpr std::size_t kMaxName = 200;
constexpr std::size_t kMaxProperties = 16 * 1024;
constexpr std::int64_t kLatestMs = 32503680000000;  // the year 3000

// Returns the first alternative key that is present and not null, so {"name": null, "event": "x"}
// finds "event".
const Json* member(const Json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto it = object.find(name); it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Exactly `count` decimal digits at `at` (no sign, no blanks).
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // With text "2025-01", at 5 and count 2 give 1; text too short gives nothing rather than reading
  // past the end.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (const char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool in_range(std::int64_t ms) { return ms >= 0 && ms <= kLatestMs; }

// A missing time falls back to the arrival time; numbers are epoch milliseconds, truncated toward
// zero, so 1500.9 becomes 1500.
std::expected<std::int64_t, BodyError> time_of(const Json* time, std::int64_t fallback) {
  if (time == nullptr) return fallback;
  if (time->is_number()) {
    const double value = time->get<double>();
    // The negated form also refuses NaN, which fails both comparisons.
    if (!(value >= 0 && value <= static_cast<double>(kLatestMs))) {
      return http::body_error("\"time\" is out of range");
    }
    return static_cast<std::int64_t>(value);
  }
  if (time->is_string()) {
    if (auto parsed = parse_iso8601_ms(time->get_ref<const std::string&>())) {
      if (!in_range(*parsed)) return http::body_error("\"time\" is out of range");
      return *parsed;
    }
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
  // Properties are kept as compact JSON text; invalid UTF-8 is replaced instead of throwing, and
  // absent properties become "{}".
  std::string properties_text =
      properties == nullptr ? std::string("{}")
                            : properties->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (properties_text.size() > kMaxProperties)
    return http::body_error("event properties too large");
  auto occurred = time_of(time, received_at_ms);
  if (!occurred) return std::unexpected(occurred.error());
  // Id 0 and no user or profile here; collect() sets the user and parse_client_message the
  // profile.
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
  // Callers have already checked that "type" is a string; get_ref would throw otherwise.
  const std::string& type = message["type"].get_ref<const std::string&>();
  const Json* payload = member(message, {"payload"});
  if (payload == nullptr || !payload->is_object())
    return http::body_error("\"payload\" must be an object");
  // Replay returns an empty optional only after the payload check, so a replay without an object
  // payload is still refused.
  if (type == "replay") return std::optional<store::AnalyticsEvent>();
  // Stays the unknown-type error unless a known type replaces it.
  std::expected<store::AnalyticsEvent, BodyError> event = http::body_error("unknown message type");
  if (type == "track") {
    const Json* properties = member(*payload, {"properties"});
    // A track event's time comes from "__timestamp" inside its properties, and that key stays in
    // the stored properties.
    const Json* stamp = properties != nullptr && properties->is_object()
                            ? member(*properties, {"__timestamp"})
                            : nullptr;
    event = make_event(member(*payload, {"name"}), properties, stamp, received_at_ms);
  } else if (type == "identify" || type == "increment" || type == "decrement" || type == "group" ||
             type == "assign_group") {
    // The other types become an event named after the type, with the whole payload as properties
    // and the arrival time as time.
    const Json name = type;
    event = make_event(&name, payload, nullptr, received_at_ms);
  }
  if (!event) return std::unexpected(event.error());
  // profileId is taken from any known type's payload when it is a string; other values are
  // ignored.
  if (const Json* profile = member(*payload, {"profileId"}); profile && profile->is_string()) {
    event->profile_id = profile->get<std::string>();
  }
  return std::optional<store::AnalyticsEvent>(std::move(*event));
}

Json event_json(const store::AnalyticsEvent& event) {
  // Parsed without exceptions; stored text that fails to parse is shown as an empty object.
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

// Accepts forms such as "2025-01-02 03:04:05.5+01:00": T or space between date and time, a
// fraction of 1 to 9 digits, and a Z or ±HH:MM zone. Anything trailing is refused.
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
  // No leap second: the clients' own date parsers refuse it too.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses impossible dates such as February 30 or month 13.
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t count = 0;
    // Digits are weighted 100, 10, 1, then 0, so only three count: ".5" gives 500 ms, ".123456"
    // gives 123 ms.
    std::int64_t scale = 100;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count) {
      millis += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (count == 0 || count > 9) return std::nullopt;  // down to nanoseconds
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_mins = digits(text, at + 4, 2);
    // Both digit reads succeed before text[at + 3] is read, which proves that index lies inside
    // the text.
    if (!offset_hours || !offset_mins || text[at + 3] != ':' || *offset_hours > 23 ||
        *offset_mins > 59) {
      return std::nullopt;
    }
    // "-05:30" gives -330 minutes.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
    at += 6;
  } else {
    return std::nullopt;  // a time without a zone is ambiguous
  }
  if (at != text.size()) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 12:00+01:00 becomes 11:00Z.
  const auto seconds_since_epoch = sys_days(date).time_since_epoch() + hours(*hour) +
                                   minutes(*minute) + seconds(*second) - minutes(offset_minutes);
  return duration_cast<milliseconds>(seconds_since_epoch).count() + millis;
}

std::expected<std::vector<store::AnalyticsEvent>, BodyError> parse_events(
    std::string_view body, std::int64_t received_at_ms) {
  auto json = http::parse_json(body);
  if (!json) return std::unexpected(json.error());
  // An object with a string "type" is one client message giving at most one event; everything else
  // takes the generic shape.
  if (json->is_object() && json->contains("type") && (*json)["type"].is_string()) {
    auto event = parse_client_message(*json, received_at_ms);
    if (!event) return std::unexpected(event.error());
    std::vector<store::AnalyticsEvent> events;
    if (*event) events.push_back(std::move(**event));
    return events;
  }
  // An object without "events" or "batch" is itself parsed as a single event.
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
      // Any invalid item refuses the whole request, so nothing partial is stored.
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

namespace {

constexpr std::int64_t kDayMs = 86400 * 1000;
constexpr std::int64_t kTrimEveryMs = 3600 * 1000;

// Keeps the stored events within their size and age. The size is counted up
// as events come in and measured again at every trim; a trim brings it down
// to nine tenths of the limit, so that it is rare.
class Retention {
 public:
  explicit Retention(const AnalyticsLimits& limits) : limits_(limits) {}

  // Called after each successful add with the bytes just stored. The total is unknown until the
  // first trim, so the first call always trims; later calls trim only when over the limit or an
  // hour after the last trim.
  std::expected<void, std::string> stored(store::Analytics& analytics, std::int64_t added,
                                          std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    if (bytes_) *bytes_ += added;
    const bool over = bytes_ && *bytes_ > limits_.max_stored_bytes;
    if (bytes_ && !over && now_ms - trimmed_at_ms_ < kTrimEveryMs) return {};
    // With a limit of 1000000 bytes, reaching 1000001 trims to 900000; forget's result becomes the
    // new running count.
    auto kept =
        analytics.forget(now_ms - limits_.max_age_days * kDayMs,
                         over ? limits_.max_stored_bytes / 10 * 9 : limits_.max_stored_bytes);
    // On failure neither the count nor the trim time changes.
    if (!kept) return std::unexpected(kept.error());
    bytes_ = *kept;
    trimmed_at_ms_ = now_ms;
    return {};
  }

 private:
  AnalyticsLimits limits_;
  std::mutex mutex_;
  std::optional<std::int64_t> bytes_;  // guarded by mutex_; unknown until the first trim
  std::int64_t trimmed_at_ms_ = 0;     // guarded by mutex_
};

Response too_many_events(std::int64_t wait_ms) {
  Response response = http::failure(429, "too many analytics events, please slow down");
  // Rounds the wait up to whole seconds: 1200 ms gives 2, 1000 gives 1.
  response.set_header("Retry-After", std::to_string((wait_ms + 999) / 1000));
  return response;
}

// What the collector keeps: the events, the allowances of the clients and
// of everyone together, and the retention.
struct Collector {
  explicit Collector(Services& services)
      : core(services),
        analytics(services.database),
        clients(RateRule{static_cast<double>(services.settings.analytics.client_bytes_per_minute),
                         60 * 1000}),
        total(RateRule{static_cast<double>(services.settings.analytics.total_bytes_per_minute),
                       60 * 1000}),
        retention(services.settings.analytics) {}

  Services& core;
  store::Analytics analytics;
  RateLimit clients;  // bytes of events, keyed by client_key()
  RateLimit total;    // bytes of events, one key for everyone
  Retention retention;
};

// Charges `bytes` to the client's and to everyone's allowance; a refusal is
// the 429 reply.
std::optional<Response> admit(Collector& collector, const Request& request, std::int64_t bytes) {
  const std::string client = http::client_key(request.peer_address);
  const auto cost = static_cast<double>(bytes);
  const std::int64_t now = collector.core.now_ms();
  // The client's allowance is charged first, so a refusal there leaves the global allowance
  // untouched.
  if (const auto wait = collector.clients.take(client, cost, now); wait > 0) {
    return too_many_events(wait);
  }
  if (const auto wait = collector.total.take("", cost, now); wait > 0) {
    // The client's charge is given back when the global allowance refuses, so nothing stored is
    // never billed.
    collector.clients.refund(client, cost);
    return too_many_events(wait);
  }
  return std::nullopt;
}

// Stores the events of `request` and returns how many there were.
std::expected<std::size_t, Response> collect(Collector& collector, const Request& request) {
  Services& services = collector.core;
  auto events = parse_events(request.body, services.now_ms());
  if (!events) return std::unexpected(http::bad_body(events.error()));
  // A replay message gives no events and returns before any allowance is charged or the store
  // touched.
  if (events->empty()) return 0;
  std::int64_t bytes = 0;
  for (const auto& event : *events) bytes += event.stored_bytes();
  // Admission comes before authentication and storing, so a refused request costs no session
  // lookup or write.
  if (auto refusal = admit(collector, request, bytes)) return std::unexpected(std::move(*refusal));
  // Anonymous visitors are welcome; a valid session ties the events to its user.
  if (request.header("Authorization")) {
    if (auto caller = authenticate(services, request)) {
      for (auto& event : *events) event.user_id = caller->user.id;
    }
  }
  if (auto stored = collector.analytics.add(*events); !stored) {
    return std::unexpected(services.internal_error("analytics.add", stored.error()));
  }
  // Retention runs only after a successful add, with the same byte count that was charged.
  if (auto kept = collector.retention.stored(collector.analytics, bytes, services.now_ms());
      !kept) {
    return std::unexpected(services.internal_error("analytics.retention", kept.error()));
  }
  return events->size();
}

}  // namespace

void add_routes(http::Router& router, Services& services) {
  // The routes share one collector, so allowances and the retention count apply across both POST
  // paths.
  auto collector = std::make_shared<Collector>(services);
  router.add("POST", "/api/analytics/events", [collector](const Request& request) -> Response {
    auto stored = collect(*collector, request);
    if (!stored) return std::move(stored.error());
    return http::ok({{"accepted", *stored}});
  });
  // The analytics client posts to "<apiUrl>/track" and reads the device and
  // session ids from a bare JSON reply.
  router.add("POST", "/api/analytics/track", [collector](const Request& request) -> Response {
    auto stored = collect(*collector, request);
    if (!stored) return std::move(stored.error());
    // The device id hashes the client-id header and user agent, so one browser keeps the same
    // 22-character id, while the session id is new on every request.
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

  router.add(
      "GET", "/dev/analytics",
      local_convenience(services, [&services, collector](const Request& request) -> Response {
        std::int64_t after = 0;
        if (auto text = request.query_param("after")) {
          // "after" must parse completely as an integer; without it the listing starts at 0.
          const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), after);
          if (ec != std::errc() || end != text->data() + text->size()) {
            return http::failure(400, "after must be an event id");
          }
        }
        auto events = collector->analytics.list(request.query_param("name"), after, 1000);
        if (!events) return services.internal_error("analytics.list", events.error());
        Json list = Json::array();
        for (const auto& event : *events) list.push_back(event_json(event));
        return http::ok({{"list", std::move(list)}});
      }));
}

}  // namespace skivra::server::api::analytics
