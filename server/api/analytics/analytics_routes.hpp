#pragma once

#include <expected>
#include <string>
#include <vector>

#include "api/services.hpp"
#include "http/router.hpp"
#include "store/documents.hpp"

namespace skivra::server::api::analytics {

// POST "/api/analytics/events": the collector the front end's analytics
// client sends to. Signed-in callers' events are tied to their account.
void add_routes(http::Router& router, Services& services);

// The events of one collector body: one event object, a list of them, or
// {"events": [...]} / {"batch": [...]}. An event names itself with "name" or
// "event", carries "properties" (or "props") and may give "time" or
// "timestamp" (epoch milliseconds or ISO 8601).
std::expected<std::vector<store::AnalyticsEvent>, http::BodyError> parse_events(
    std::string_view body, std::int64_t received_at_ms);

// "2025-01-02T03:04:05Z", with optional fraction and offset.
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text);

}  // namespace skivra::server::api::analytics
