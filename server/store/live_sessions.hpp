#pragma once
// Live recording sessions. A session is a meeting made by a live recording
// (`extra` kind "notepad") plus its own row: the session token's hash, the
// recorder's sources, the calendar event, the latest provisional captions,
// and how it ended. Starting counts against the workspace's monthly number
// of live sessions in the same transaction that makes the meeting, saving
// and finishing check the recording state in the transaction that writes, so
// no save lands after the finish.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "store/meetings.hpp"

namespace skivra::server::store {

// Refusals besides the library's kNotFound / kForbidden.
namespace live_error {
inline constexpr std::string_view kLimitReached = "live: the monthly live sessions are used up";
inline constexpr std::string_view kFinished = "live: the recording has finished";
inline constexpr std::string_view kNotLive = "live: the meeting was not recorded live";
}  // namespace live_error

// How many live sessions the workspace may start in its billing period.
struct SessionAllowance {
  std::int64_t period_start = 0;
  std::optional<std::int64_t> monthly_limit;  // none or 0: unlimited
};

struct NewLiveSession {
  std::string title;
  std::optional<std::string> language;
  std::string session_hash;  // SHA-256 of the session token
  std::string sources_json;  // JSON list
  std::optional<std::string> calendar_event_token;
};

struct StartedSession {
  Meeting meeting;
  std::int64_t sessions_used = 0;  // in the period, this one included
};

struct LiveTranscript {
  std::vector<Sentence> sentences;
  std::map<std::string, std::string> partials;  // speaker id to provisional text
  std::int64_t duration_ms = 0;
};

struct LiveSession {
  Meeting meeting;
  std::string session_hash;
  std::optional<std::string> calendar_event_token;
  std::optional<std::string> end_status;  // none while recording
  bool summary_enqueued = false;
};

struct Finish {
  std::string end_status;
  std::int64_t duration_ms = 0;          // what the recorder counted
  std::optional<std::int64_t> media_ms;  // measured length of the attached recording
};

class LiveSessions {
 public:
  explicit LiveSessions(Database& database) : database_(database) {}

  // The meeting (paid, kind "notepad", recording) and its session;
  // kLimitReached when the allowance is used up.
  Result<StartedSession> start(const Caller& caller, const NewLiveSession& session,
                               const SessionAllowance& allowance, std::int64_t now);
  // The session of a meeting the caller owns.
  Result<LiveSession> session(const Caller& caller, std::string_view meeting_token);
  // Replaces the transcript and the provisional captions; the duration only
  // grows. Owner only; kFinished once the recording has ended.
  Result<void> persist(const Caller& caller, std::string_view meeting_token,
                       const LiveTranscript& transcript, std::int64_t now);
  // Ends the recording. Answers the session as it now is and whether this
  // call ended it (false: it had ended before, and nothing changed).
  Result<std::pair<LiveSession, bool>> finish(const Caller& caller, std::string_view meeting_token,
                                              const Finish& finish, std::int64_t now);
  // The storage key the recording is uploaded under, made on first use so
  // that every upload address of a session names the same file. Owner only;
  // kFinished once the recording has ended.
  Result<std::string> media_key(const Caller& caller, std::string_view meeting_token,
                                std::int64_t now);
  // Takes the right to queue the session's follow-up work: true for exactly
  // one caller until release_summary() gives it back.
  Result<bool> claim_summary(std::int64_t meeting_id);
  Result<void> release_summary(std::int64_t meeting_id);
  // The provisional captions of a meeting the caller may open.
  Result<std::map<std::string, std::string>> partials(const Caller& caller,
                                                      std::string_view meeting_token);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
