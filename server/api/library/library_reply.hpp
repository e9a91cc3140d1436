#pragma once
// What the library's routes share: the store caller of a request, paging
// from the query, store failures as replies, and meetings as list items.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/services.hpp"
#include "api/session.hpp"
#include "http/envelope.hpp"
#include "store/meetings.hpp"

namespace skivra::server::api::library {

inline constexpr int kMeetingPageSize = 20;
inline constexpr int kHomeFeedPageSize = 10;

// The signed-in caller in the workspace the request acts on (1003 when the
// header names a workspace the caller is not a member of).
std::expected<store::Caller, http::Response> store_caller(Services& services, const Caller& caller);

// `limit` (default `default_limit`) and `offset` (default 0) from the query.
// Refused with 1000 unless whole numbers with limit >= 1 and offset >= 0; a
// limit above the largest page is brought down to it.
std::expected<store::Page, http::Response> page_query(const http::Request& request,
                                                      int default_limit);

// A refused store call as its reply. Unknown items and items the caller may
// not use answer alike with `unavailable_code`, so nobody learns that an
// item of another workspace or teamspace exists; invalid values answer 1000;
// anything else is a database failure (500, logged under `where`).
http::Response store_failure(Services& services, std::string_view where, std::string_view error,
                             int unavailable_code);

// Epoch seconds as "2026-06-15T12:00:00Z".
std::string iso_time(std::int64_t epoch_seconds);

// A meeting as a list item; `with_calendar` adds the calendar meeting
// (participant recording lists).
http::Json meeting_item(const store::Meeting& meeting, bool with_calendar = false);
// {audios, has_more} and `total` when the list counts it.
http::Json meeting_page(const store::MeetingPage& page, bool with_calendar = false);

}  // namespace skivra::server::api::library
