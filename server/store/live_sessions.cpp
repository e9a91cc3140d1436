/*
 * Keeps the row each live recording adds to its meeting and the transitions on it: start, saving
 * the transcript, finishing, the media key and the one-time claim on follow-up work. Every public
 * method leases a connection, and the ones that change rows open a transaction before checking the
 * caller through owned_session, so the check and the writes happen together. A session counts as
 * recording while its end_status is null and the meeting's extra still reads as live, and persist
 * and media_key refuse with kFinished once either is false. finish writes end_status once; later
 * calls answer the stored session and false.
 */
#include "store/live_sessions.hpp"

#include <nlohmann/json.hpp>

#include "store/library_rows.hpp"
#include "store/media_store.hpp"

namespace skivra::server::store {
namespace {

using rows::refuse;

// The live_sessions columns a LiveSession adds to its Meeting; read_row fills it and owned_session
// moves it into the result.
struct SessionRow {
  std::string session_hash;
  std::optional<std::string> calendar_event_token;
  std::optional<std::string> end_status;
  bool summary_enqueued = false;
};

// Nothing when the meeting has no live_sessions row, so a meeting made any other way is told apart
// from a missing one.
Result<std::optional<SessionRow>> read_row(Connection& db, std::int64_t meeting_id) {
  return first_row(
      db.query("SELECT session_hash, calendar_event_token, end_status, "
               "summary_enqueued FROM live_sessions WHERE meeting_id = ?",
               meeting_id),
      [](const Query& q) {
        // The hash is read as a blob, matching the Blob it is written as in start;
        // summary_enqueued is stored as an integer and any non-zero value reads as true.
        return SessionRow{q.blob(0), q.optional_text(1), q.optional_text(2), q.integer(3) != 0};
      });
}

// The session of a meeting the caller may change.
Result<LiveSession> owned_session(Connection& db, const Caller& caller, std::string_view token) {
  // rows::editable decides refusals first, so a caller who may not change the meeting gets its
  // error before kNotLive is considered.
  auto meeting = rows::editable(db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  auto row = read_row(db, meeting->id);
  if (!row) return std::unexpected(row.error());
  // The meeting exists and is editable but has no session row: it was not recorded live.
  if (!*row) return refuse(live_error::kNotLive);
  return LiveSession{std::move(*meeting), std::move((*row)->session_hash),
                     std::move((*row)->calendar_event_token), std::move((*row)->end_status),
                     (*row)->summary_enqueued};
}

// Absent or zero (and any negative value) means no limit, so the limit check in start is skipped.
bool limited(const std::optional<std::int64_t>& limit) { return limit && *limit > 0; }

}  // namespace

// The usage read, the limit check and the counter increment share one transaction with the
// inserts, so the count and the new meeting are written together; a refusal returns before any row
// is written.
Result<StartedSession> LiveSessions::start(const Caller& caller, const NewLiveSession& session,
                                           const SessionAllowance& allowance, std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto used = first_row(db->query("SELECT realtime_sessions FROM workspace_usage "
                                  "WHERE workspace_id = ? AND period_start = ?",
                                  caller.workspace_id, allowance.period_start),
                        [](const Query& q) { return q.integer(0); });
  if (!used) return std::unexpected(used.error());
  // No usage row for this period yet means none used. With a limit of 10, nine used lets the start
  // through and answers sessions_used 10, while ten used is refused.
  const std::int64_t before = used->value_or(0);
  if (limited(allowance.monthly_limit) && before >= *allowance.monthly_limit) {
    return refuse(live_error::kLimitReached);
  }
  // The meeting is made already paid, of the notepad kind and with recording status kRecording, so
  // is_live holds for it until finish changes the status.
  auto meeting = rows::insert_meeting(*db, caller,
                                      NewMeeting{.title = session.title,
                                                 .language = session.language,
                                                 .kind = std::string(kNotepadKind),
                                                 .recording_status = std::string(kRecording),
                                                 .payed = true},
                                      now);
  if (!meeting) return std::unexpected(meeting.error());
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO live_sessions (meeting_id, session_hash, sources, calendar_event_token, "
      "started_at) VALUES (?, ?, ?, ?, ?)",
      meeting->id, Blob{session.session_hash}, session.sources_json, session.calendar_event_token,
      now)));
  // The first start in a period inserts the row with 1; later ones add 1 to the existing count
  // through the conflict clause on (workspace_id, period_start).
  SKIVRA_STORE_CHECK(
      run(db->query("INSERT INTO workspace_usage (workspace_id, period_start, realtime_sessions) "
                    "VALUES (?, ?, 1) ON CONFLICT (workspace_id, period_start) DO UPDATE SET "
                    "realtime_sessions = realtime_sessions + 1",
                    caller.workspace_id, allowance.period_start)));
  SKIVRA_STORE_CHECK(transaction->commit());
  // The count read before the increment plus this session, without a second query.
  return StartedSession{std::move(*meeting), before + 1};
}

Result<LiveSession> LiveSessions::session(const Caller& caller, std::string_view meeting_token) {
  auto db = database_.lease();
  return owned_session(*db, caller, meeting_token);
}

Result<void> LiveSessions::persist(const Caller& caller, std::string_view meeting_token,
                                   const LiveTranscript& transcript, std::int64_t now) {
  // Refused before a connection is leased, so a bad duration costs no database work.
  if (transcript.duration_ms < 0) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto session = owned_session(*db, caller, meeting_token);
  if (!session) return std::unexpected(session.error());
  // Checked inside the same transaction as the writes below, so a save that reaches this point
  // after finish has committed sees end_status and is refused rather than overwriting the final
  // transcript.
  if (session->end_status || !is_live(session->meeting)) return refuse(live_error::kFinished);
  // Only sentences that differ from the stored rows are written, so saving a transcript that only
  // grew adds just the new rows.
  SKIVRA_STORE_CHECK(rows::replace_sentences(*db, session->meeting.id, transcript.sentences));
  // The speaker-to-text map becomes one JSON object; partials() parses it back into the same map
  // type.
  const nlohmann::json partials(transcript.partials);
  SKIVRA_STORE_CHECK(run(db->query("UPDATE live_sessions SET partials = ? WHERE meeting_id = ?",
                                   partials.dump(), session->meeting.id)));
  // max() keeps the longest duration seen: 90000 stored and 85000 sent leaves 90000.
  SKIVRA_STORE_CHECK(run(db->query(
      "UPDATE meetings SET duration_ms = max(duration_ms, ?), updated_at = ? WHERE id = ?",
      transcript.duration_ms, now, session->meeting.id)));
  return transaction->commit();
}

Result<std::pair<LiveSession, bool>> LiveSessions::finish(const Caller& caller,
                                                          std::string_view meeting_token,
                                                          const Finish& finish, std::int64_t now) {
  // An absent media_ms counts as zero here, so only a present negative value is refused.
  if (finish.duration_ms < 0 || finish.media_ms.value_or(0) < 0) {
    return refuse(library_error::kInvalid);
  }
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto session = owned_session(*db, caller, meeting_token);
  if (!session) return std::unexpected(session.error());
  // Ended before: the stored session is answered as it is, nothing is written, and the flag is
  // false.
  if (session->end_status) return std::pair(std::move(*session), false);

  const std::int64_t meeting_id = session->meeting.id;
  // Clearing partials to an empty object makes partials() answer an empty map once the recording
  // is over.
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE live_sessions SET end_status = ?, partials = '{}', finished_at = ? "
                    "WHERE meeting_id = ?",
                    finish.end_status, now, meeting_id)));
  // The measured recording is the truth about the length; without one the
  // longer of what was saved and what the recorder counted. Without a
  // recording the live transcript is the final one; with one, the job that
  // transcribes it marks the meeting transcribed.
  SKIVRA_STORE_CHECK(run(db->query(
      "UPDATE meetings SET extra = json_set(extra, '$.recording_status', ?2), "
      "duration_ms = CASE WHEN ?3 IS NULL THEN max(duration_ms, ?4) ELSE ?3 END, "
      "status = status | CASE WHEN ?3 IS NULL THEN ?5 ELSE ?6 END, updated_at = ?7 WHERE id = ?1",
      meeting_id, kRecordingFinished, finish.media_ms, finish.duration_ms, kTranscribed, kUploaded,
      now)));
  // Committed before the re-read so the answer shows end_status, duration and status as written.
  SKIVRA_STORE_CHECK(transaction->commit());
  auto finished = owned_session(*db, caller, meeting_token);
  if (!finished) return std::unexpected(finished.error());
  return std::pair(std::move(*finished), true);
}

Result<std::string> LiveSessions::media_key(const Caller& caller, std::string_view meeting_token,
                                            std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto session = owned_session(*db, caller, meeting_token);
  if (!session) return std::unexpected(session.error());
  // A key is only handed out while recording, so no upload address is made for a finished session.
  if (session->end_status || !is_live(session->meeting)) return refuse(live_error::kFinished);
  // An existing key is returned without writing, so repeated calls give every upload the same file
  // name.
  if (session->meeting.media_key) return *session->meeting.media_key;
  std::string key = MediaStore::new_key();
  SKIVRA_STORE_CHECK(run(db->query("UPDATE meetings SET media_key = ?, updated_at = ? WHERE id = ?",
                                   key, now, session->meeting.id)));
  SKIVRA_STORE_CHECK(transaction->commit());
  return key;
}

// The conditional update flips 0 to 1 only once: a second caller finds 1, changes no row and gets
// false, as does a meeting with no session row.
Result<bool> LiveSessions::claim_summary(std::int64_t meeting_id) {
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE live_sessions SET summary_enqueued = 1 "
                    "WHERE meeting_id = ? AND summary_enqueued = 0",
                    meeting_id)));
  return db->changes() == 1;
}

// Sets the flag back to 0 unconditionally, so the next claim_summary succeeds.
Result<void> LiveSessions::release_summary(std::int64_t meeting_id) {
  auto db = database_.lease();
  return run(
      db->query("UPDATE live_sessions SET summary_enqueued = 0 WHERE meeting_id = ?", meeting_id));
}

Result<std::map<std::string, std::string>> LiveSessions::partials(const Caller& caller,
                                                                  std::string_view meeting_token) {
  auto db = database_.lease();
  // rows::access, not editable: anyone who may open the meeting may read its captions, while the
  // writers above require an editor.
  auto found = rows::access(*db, caller, meeting_token);
  if (!found) return std::unexpected(found.error());
  auto text = first_row(
      db->query("SELECT partials FROM live_sessions WHERE meeting_id = ?", found->meeting.id),
      [](const Query& q) { return q.text(0); });
  if (!text) return std::unexpected(text.error());
  // A meeting without a session row has no captions and is refused rather than answered empty.
  if (!*text) return refuse(live_error::kNotLive);
  return nlohmann::json::parse(**text).get<std::map<std::string, std::string>>();
}

}  // namespace skivra::server::store
