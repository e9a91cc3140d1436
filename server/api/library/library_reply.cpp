/*
 * Turns store results and request queries into replies for the library routes. store_caller and
 * page_query return either their value or a finished refusal inside std::expected, so a route can
 * return that error as its reply unchanged. store_failure maps a store error string to a refusal
 * code or a logged 500. meeting_page builds a list reply from meeting_item, which formats times
 * with iso_time.
 */
#include "api/library/library_reply.hpp"

#include <charconv>
#include <ctime>

#include "api/codes.hpp"

namespace skivra::server::api::library {
namespace {

// The value of a query member as a whole number; nothing when it is not one.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes only an optional minus sign and decimal digits, so "+5" and " 5" fail. "5.5"
  // parses 5 but stops at '.', so the end check refuses it. "99999999999999999999999" fails with
  // result_out_of_range. The empty check refuses "limit=" explicitly.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

http::Json nullable_time(std::int64_t epoch_seconds) {
  // Zero or negative seconds become JSON null rather than a timestamp at the epoch start, so an
  // unset calendar time reads as absent.
  return epoch_seconds > 0 ? http::Json(iso_time(epoch_seconds)) : http::Json(nullptr);
}

}  // namespace

std::expected<store::Caller, http::Response> store_caller(Services& services,
                                                          const Caller& caller) {
  // On failure, the response built by acting_workspace is passed through as it is.
  auto workspace = acting_workspace(services, caller);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return store::Caller{caller.user.id, workspace->workspace_id};
}

std::expected<store::Page, http::Response> page_query(const http::Request& request,
                                                      int default_limit) {
  // Each member falls back to its own default, so a query with only offset keeps default_limit.
  store::Page page{default_limit, 0};
  if (auto text = request.query_param("limit")) {
    const auto limit = whole_number(*text);
    // Zero and negative limits are refused rather than clamped, while a limit that is too large is
    // clamped instead.
    if (!limit || *limit < 1) {
      return std::unexpected(http::refused(kInvalidArgument, text::kInvalidLimit));
    }
    // The min is taken in int64 before the cast, so a huge limit cannot wrap when it is narrowed
    // to int.
    page.limit = static_cast<int>(std::min<std::int64_t>(*limit, store::kMaxPageSize));
  }
  if (auto text = request.query_param("offset")) {
    const auto offset = whole_number(*text);
    if (!offset || *offset < 0) {
      return std::unexpected(http::refused(kInvalidArgument, text::kInvalidOffset));
    }
    // The offset stays 64-bit and has no upper bound. An offset past the end, such as 5000000000,
    // reaches the store and yields an empty page.
    page.offset = *offset;
  }
  return page;
}

http::Response store_failure(Services& services, std::string_view where, std::string_view error,
                             int unavailable_code) {
  // The message follows the code: kNoMeetingAccess gets its own text, and every other code gets
  // the generic unavailable text.
  if (error == store::library_error::kNotFound || error == store::library_error::kForbidden) {
    return http::refused(unavailable_code, unavailable_code == kNoMeetingAccess
                                               ? text::kNoMeetingAccess
                                               : text::kItemUnavailable);
  }
  if (error == store::library_error::kInvalid) {
    return http::refused(kInvalidArgument, text::kInvalidValue);
  }
  // Any other error string, including ones not listed here, goes to internal_error together with
  // where.
  return services.internal_error(where, error);
}

std::string iso_time(std::int64_t epoch_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(epoch_seconds);
  std::tm utc{};
  // gmtime_r fills a tm owned by the caller, so concurrent calls share no static storage. The
  // format always gives 20 characters, which fit in the 32-byte buffer, and the length returned by
  // strftime trims the rest.
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

http::Json meeting_item(const store::Meeting& meeting, bool with_calendar) {
  // length turns milliseconds into fractional seconds: 90500 ms gives 90.5. A missing summary
  // becomes "", and creator_avatar is always empty.
  http::Json item = {
      {"token", meeting.token},
      {"filename", meeting.title},
      {"created_at", iso_time(meeting.created_at)},
      {"updated_at", iso_time(meeting.updated_at)},
      {"length", static_cast<double>(meeting.duration_ms) / 1000.0},
      {"payed", meeting.payed},
      {"status", meeting.status},
      {"summary", meeting.summary.value_or("")},
      {"creator_name", meeting.creator_name},
      {"creator_email", meeting.creator_email},
      {"creator_avatar", ""},
  };
  if (with_calendar) {
    // With with_calendar set but no calendar meeting, all three members are null. When
    // with_calendar is false the keys are left out.
    item["meeting_title"] = meeting.calendar ? http::Json(meeting.calendar->title) : nullptr;
    item["meeting_start_at"] =
        meeting.calendar ? nullable_time(meeting.calendar->start_at) : nullptr;
    item["meeting_end_at"] = meeting.calendar ? nullable_time(meeting.calendar->end_at) : nullptr;
  }
  return item;
}

http::Json meeting_page(const store::MeetingPage& page, bool with_calendar) {
  http::Json audios = http::Json::array();
  for (const store::Meeting& meeting : page.meetings) {
    audios.push_back(meeting_item(meeting, with_calendar));
  }
  http::Json data = {{"audios", std::move(audios)}, {"has_more", page.has_more}};
  // total appears only when the store counted it.
  if (page.total) data["total"] = *page.total;
  return data;
}

}  // namespace skivra::server::api::library
