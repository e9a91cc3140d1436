/*
 * Serves the HTTP routes of a live recording session, with all handlers sharing one Area of
 * settings and stores. start() checks the caller's plan allowance, creates the session under a
 * fresh session token and, for realtime use, issues a stream token. persist() saves the transcript
 * produced so far, and presign() signs an upload URL for the session's recording key. finish()
 * ends the session once, measures any uploaded recording, revokes the meeting's stream tokens and
 * queues the follow-up work exactly once. Every handler first resolves the workspace the caller
 * acts in, and turns store refusals into client errors.
 */
#include "api/live/live_routes.hpp"

#include <algorithm>

#include "analysis/job.hpp"
#include "api/auth/user_record.hpp"
#include "api/codes.hpp"
#include "api/import/upload_address.hpp"
#include "api/live/live_values.hpp"
#include "api/session.hpp"
#include "crypto/secrets.hpp"
#include "http/body_reader.hpp"
#include "media/media.hpp"
#include "store/accounts.hpp"
#include "store/live_sessions.hpp"

namespace skivra::server::api::live {
namespace {

using http::Request;
using http::Response;

// Byte count of the random session token, whose digest the store keeps.
constexpr std::size_t kSessionTokenBytes = 32;
// The end status recorded when a finish request gives none.
constexpr std::string_view kStoppedByUser = "stopped_by_user";

// Built once in add_routes() and shared by every route through a shared pointer.
struct Area {
  Services& services;
  LiveSettings settings;
  store::LiveSessions sessions;
  store::Accounts accounts;
  listen::Tokens stream_tokens;
};

// The store identifies the caller by user id and the workspace being acted in.
store::Caller store_caller(const Caller& caller, const store::Membership& workspace) {
  return {caller.user.id, workspace.workspace_id};
}

Response invalid(std::string_view message) { return http::refused(kInvalidArgument, message); }

// The reply for a store refusal; other errors are failures of the store.
Response store_refusal(Area& area, std::string_view where, const std::string& error) {
  // A missing meeting and another caller's meeting get the same refusal, so the reply does not
  // tell them apart.
  if (error == store::library_error::kNotFound || error == store::library_error::kForbidden) {
    return http::refused(kNoMeetingAccess, api::text::kNoMeetingAccess);
  }
  if (error == store::live_error::kFinished) return invalid(text::kFinished);
  if (error == store::live_error::kNotLive) return invalid(text::kNotLive);
  if (error == store::live_error::kLimitReached) {
    return http::refused(kLiveSessionLimit, text::kLimitReached);
  }
  // Any other error text is logged and answered as an internal error.
  return area.services.internal_error(where, error);
}

// Missing, zero and negative values all become JSON null: 0 gives null, 30 gives 30.
Json nullable(const std::optional<std::int64_t>& value) {
  return value && *value > 0 ? Json(*value) : Json();
}

// The title is replaced in place by the form read_title() returns.
std::optional<Response> check_title(std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  auto read = read_title(*title);
  if (!read) return invalid(read.error());
  title = std::move(*read);
  return std::nullopt;
}

std::optional<Response> check_language(std::optional<std::string>& language) {
  // An empty language means the same as no language.
  if (language && language->empty()) language.reset();
  if (language && !valid_language(*language)) return invalid(text::kBadLanguage);
  return std::nullopt;
}

std::optional<Response> check_calendar_event(std::optional<std::string>& token) {
  if (token && !valid_calendar_event_token(*token)) return invalid(text::kBadCalendarEvent);
  return std::nullopt;
}

struct StartBody {
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::optional<bool> realtime;
  std::optional<std::vector<Json>> sources;
  std::optional<std::string> calendar_event_token;
  static constexpr auto fields() {
    using B = StartBody;
    return std::tuple(
        http::field("title", &B::title, check_title),
        http::field("language", &B::language, check_language),
        http::field("realtime", &B::realtime), http::field("sources", &B::sources),
        http::field("calendar_event_token", &B::calendar_event_token, check_calendar_event));
  }
};

// POST /api/live/session/start
Response start(Area& area, const Request& request, const Caller& caller) {
  auto body = http::read_body<StartBody>(request.body);
  if (!body) return std::move(body.error());
  // Without a sources field, read_sources() is given an empty list.
  auto sources = read_sources(body->sources.value_or(std::vector<Json>{}));
  if (!sources) return invalid(sources.error());
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  // One timestamp is used for the plan, the allowance period and the session, so they cannot
  // disagree.
  const std::int64_t now = area.services.now();
  auto plan = auth::current_plan(area.accounts, workspace->workspace_id, now);
  if (!plan) return area.services.internal_error("live.start", plan.error());

  // Without a current plan the period is the calendar month containing now, and there is no
  // session limit.
  store::SessionAllowance allowance{.period_start = store::month_period(now).first,
                                    .monthly_limit = std::nullopt};
  std::optional<std::int64_t> max_seconds;
  // A subscription sets the period start; only a plan attached to it sets the monthly limit and
  // the maximum session length.
  if (*plan) {
    allowance.period_start = (*plan)->subscription.period_start;
    if ((*plan)->plan) {
      allowance.monthly_limit = (*plan)->plan->realtime_monthly_session_limit;
      max_seconds = (*plan)->plan->realtime_session_max_seconds;
    }
  }
  // Only the digest of this token is stored; the client receives the raw token, and finish()
  // compares digests.
  const std::string session_token = crypto::random_token(kSessionTokenBytes);
  const store::Caller owner = store_caller(caller, *workspace);
  auto started =
      area.sessions.start(owner,
                          store::NewLiveSession{.title = body->title.value_or(""),
                                                .language = body->language,
                                                .session_hash = token_digest(session_token),
                                                .sources_json = std::move(*sources),
                                                .calendar_event_token = body->calendar_event_token},
                          allowance, now);
  if (!started) return store_refusal(area, "live.start", started.error());

  const std::string& meeting = started->meeting.token;
  const auto& limit = allowance.monthly_limit;
  // A limit of zero or none makes both limit fields null.
  const bool limited = limit && *limit > 0;
  // remaining_sessions is clamped at zero: a limit of 5 with 7 sessions used gives 0.
  Json reply = {
      {"audio_token", meeting},
      {"session_token", session_token},
      {"limits",
       {{"max_duration_seconds", nullable(max_seconds)},
        {"remaining_sessions",
         limited ? Json(std::max<std::int64_t>(0, *limit - started->sessions_used)) : Json()},
        {"monthly_session_limit", nullable(limit)}}}};
  // Realtime defaults to on. The stream token is bound to the meeting and to the owner's user and
  // workspace.
  if (body->realtime.value_or(true)) {
    auto stream_token = area.stream_tokens.issue(meeting, owner.user_id, owner.workspace_id,
                                                 area.settings.stream_token_lifetime);
    if (!stream_token) return area.services.internal_error("live.start", stream_token.error());
    reply["realtime"] = stream_settings(area.services.settings.public_url, *stream_token,
                                        body->language.value_or(""));
  }
  area.services.log.info("live.started", {{"meeting", meeting}});
  return http::ok(std::move(reply));
}

struct PersistBody {
  std::string audio_token;
  std::vector<Json> sentences;
  std::optional<Json> partials;
  std::optional<double> duration;
  static constexpr auto fields() {
    using B = PersistBody;
    return std::tuple(http::field("audio_token", &B::audio_token),
                      http::field("sentences", &B::sentences),
                      http::field("partials", &B::partials), http::field("duration", &B::duration));
  }
};

// POST /api/live/persist
Response persist(Area& area, const Request& request, const Caller& caller) {
  auto body = http::read_body<PersistBody>(request.body);
  if (!body) return std::move(body.error());
  store::LiveTranscript transcript;
  // Sentences, partials and duration are all checked before the workspace and the store are
  // touched.
  auto sentences = read_sentences(body->sentences);
  if (!sentences) return invalid(sentences.error());
  transcript.sentences = std::move(*sentences);
  auto partials = read_partials(body->partials.value_or(Json::object()));
  if (!partials) return invalid(partials.error());
  transcript.partials = std::move(*partials);
  // A missing duration counts as 0 seconds.
  auto duration = duration_ms(body->duration.value_or(0));
  if (!duration) return invalid(duration.error());
  transcript.duration_ms = *duration;

  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  // The store checks the meeting against the caller and stores the transcript.
  auto saved = area.sessions.persist(store_caller(caller, *workspace), body->audio_token,
                                     transcript, area.services.now());
  if (!saved) return store_refusal(area, "live.persist", saved.error());
  return http::ok();
}

// GET /api/live/upload/presign?audio_token=&mime_type=
Response presign(Area& area, const Request& request, const Caller& caller) {
  // A missing audio_token is passed on as an empty string, and the store's refusal then answers
  // it.
  const std::string token = request.query_param("audio_token").value_or("");
  const std::string mime_type = request.query_param("mime_type").value_or("");
  // No mime type is accepted; a given one must be valid, even though it is not bound into the
  // grant.
  if (!mime_type.empty() && !valid_mime_type(mime_type)) return invalid(text::kBadMimeType);
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  const std::int64_t now = area.services.now();
  // The key comes from the store for this caller's session.
  auto key = area.sessions.media_key(store_caller(caller, *workspace), token, now);
  if (!key) return store_refusal(area, "live.presign", key.error());
  // The type is not bound: a recorder may send a file without one as
  // application/octet-stream, and the decoder reads the content anyway.
  const import::UploadGrant grant{.key = *key,
                                  .size = area.settings.max_upload_bytes,
                                  .content_type = "",
                                  .expires_at = now + area.settings.upload_ttl_seconds,
                                  .size_is_limit = true};
  // The signed target is appended to the public URL, so the client uploads with PUT straight to
  // this server.
  return http::ok({{"upload_url", area.services.settings.public_url +
                                      import::upload_target(grant, area.settings.upload_secret)},
                   {"upload_key", *key},
                   {"method", "PUT"},
                   {"max_size", grant.size},
                   {"expires_at", grant.expires_at}});
}

std::optional<Response> check_end_status(std::optional<std::string>& status) {
  if (status && !valid_end_status(*status)) return invalid(text::kBadStatus);
  return std::nullopt;
}

struct FinishBody {
  std::string audio_token;
  std::optional<std::string> upload_key;
  std::optional<std::string> session_token;
  std::optional<std::string> status;
  std::optional<double> duration_seconds;
  static constexpr auto fields() {
    using B = FinishBody;
    return std::tuple(http::field("audio_token", &B::audio_token),
                      http::field("upload_key", &B::upload_key),
                      http::field("session_token", &B::session_token),
                      http::field("status", &B::status, check_end_status),
                      http::field("duration_seconds", &B::duration_seconds));
  }
};

// The measured length of the recording stored under the meeting's key, if
// one was uploaded and can be decoded.
std::optional<std::int64_t> recording_length(Area& area, const store::Meeting& meeting) {
  // A session without a media key has no recording to measure.
  if (!meeting.media_key) return std::nullopt;
  auto path = area.settings.media->local_path(*meeting.media_key);
  if (!path) return std::nullopt;  // never uploaded
  auto info = media::probe(*path);
  // An unreadable recording does not stop the finish; it is only logged, and media_ms stays unset.
  if (!info) {
    area.services.log.warn("live.recording_unreadable",
                           {{"meeting", meeting.token}, {"reason", info.error()}});
    return std::nullopt;
  }
  return info->duration_ms;
}

// Queues what follows a finished recording, once per session: the
// transcription of the uploaded file (which queues the analysis when it is
// done), else the analysis of the live transcript.
base::Result<bool> queue_follow_up(Area& area, const store::LiveSession& session) {
  // Once the follow-up is recorded as queued, a repeat reports true without claiming again.
  if (session.summary_enqueued) return true;
  // The claim in the store decides which finish enqueues the job, so concurrent finishes queue it
  // only once.
  auto claimed = area.sessions.claim_summary(session.meeting.id);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return true;  // a finish running at the same time queues it
  // The uploaded status bit chooses between transcribing the recording and analysing the live
  // transcript.
  const bool recorded = (session.meeting.status & store::kUploaded) != 0;
  auto queued = recorded ? area.services.jobs->enqueue(kRecordingTranscriptionJob,
                                                       analysis::job_payload(session.meeting.token))
                         : analysis::enqueue_analysis(*area.services.jobs, session.meeting.token);
  if (!queued) {
    // Releasing the claim lets a later finish try the enqueue again; if releasing fails, that
    // failure is only logged.
    if (auto released = area.sessions.release_summary(session.meeting.id); !released) {
      area.services.log.error("live.release", {{"detail", released.error()}});
    }
    return std::unexpected(queued.error());
  }
  return true;
}

// POST /api/live/session/finish. A repeat answers as the first did.
Response finish(Area& area, const Request& request, const Caller& caller) {
  auto body = http::read_body<FinishBody>(request.body);
  if (!body) return std::move(body.error());
  // A missing duration_seconds counts as 0.
  auto duration = duration_ms(body->duration_seconds.value_or(0));
  if (!duration) return invalid(duration.error());
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  const store::Caller owner = store_caller(caller, *workspace);
  auto session = area.sessions.session(owner, body->audio_token);
  if (!session) return store_refusal(area, "live.finish", session.error());
  // The session token is optional. When given, its digest must match the stored one, compared in
  // constant time.
  if (body->session_token &&
      !crypto::equal_constant_time(token_digest(*body->session_token), session->session_hash)) {
    return invalid(text::kWrongSession);
  }

  // Only the first finish ends the session; a repeat goes straight to queue_follow_up() and builds
  // the same reply from the stored session.
  if (!session->end_status) {
    const auto& key = session->meeting.media_key;
    // A given upload key must be the key the session already has.
    if (body->upload_key && (!key || *body->upload_key != *key)) {
      return invalid(text::kUnknownUpload);
    }
    // A recording uploaded under the session's key is kept even when the
    // recorder no longer knows its key (a page that was left and opened
    // again finishes without one).
    const store::Finish end{.end_status = body->status.value_or(std::string(kStoppedByUser)),
                            .duration_ms = *duration,
                            .media_ms = recording_length(area, session->meeting)};
    // The session is replaced with the state the store returns, so the reply shows the finished
    // meeting.
    auto finished = area.sessions.finish(owner, body->audio_token, end, area.services.now());
    if (!finished) return store_refusal(area, "live.finish", finished.error());
    session = std::move(finished->first);
    // Failing to revoke the stream tokens is logged but does not fail the finish, and the tokens
    // still expire on their own.
    if (auto revoked = area.stream_tokens.revoke(body->audio_token); !revoked) {
      area.services.log.error("live.revoke", {{"detail", revoked.error()}});
    }
    area.services.log.info("live.finished",
                           {{"meeting", body->audio_token},
                            {"recording", (session->meeting.status & store::kUploaded) != 0}});
  }
  // This also runs on repeats, so a follow-up whose enqueue failed and released its claim is
  // retried by the next finish.
  auto queued = queue_follow_up(area, *session);
  if (!queued) return area.services.internal_error("live.finish", queued.error());
  return http::ok({{"name", session->meeting.title},
                   {"summary_enqueued", *queued},
                   {"recording_status", store::kRecordingFinished},
                   {"duration_seconds", static_cast<double>(session->meeting.duration_ms) / 1000.0},
                   {"recording_attached", (session->meeting.status & store::kUploaded) != 0}});
}

}  // namespace

// Every route is wrapped by signed_in(), so handlers receive an authenticated Caller and the
// shared Area.
void add_routes(http::Router& router, Services& services, LiveSettings settings) {
  auto area = std::make_shared<Area>(Area{
      services, std::move(settings), store::LiveSessions(services.database),
      store::Accounts(services.database), listen::Tokens(services.database, services.clock_ms)});
  // Handlers are plain function pointers; the lambda captures the Area by shared pointer, keeping
  // it alive as long as the routes.
  auto bind = [&services, area](Response (*handler)(Area&, const Request&, const Caller&)) {
    return signed_in(services, [area, handler](const Request& request, const Caller& caller) {
      return handler(*area, request, caller);
    });
  };
  router.add("POST", "/api/live/session/start", bind(start));
  router.add("POST", "/api/live/persist", bind(persist));
  router.add("GET", "/api/live/upload/presign", bind(presign));
  // Finishing decodes the uploaded recording to measure it: never on an I/O thread.
  router.add("POST", "/api/live/session/finish", bind(finish), /*offload=*/true);
}

}  // namespace skivra::server::api::live
