/*
 * Serves the meeting HTTP routes: reading a meeting (also to readers who are not signed in when it
 * is public), renaming it or having the analysis engine name it, changing who may see it, naming
 * speakers, replacing the transcript, and playing its media. Request bodies are small structs
 * whose fields() pair each JSON member with a checker that returns a ready refusal or nullopt. One
 * const Routes object, shared by every handler through a shared_ptr, holds the services and
 * settings; signed-in routes reach it through route(), which wraps a member pointer in signed_in.
 * Access decisions go through the store, with visible() adding a fallback to public meetings.
 */
#include "api/meeting/meeting_routes.hpp"

#include "analysis/job.hpp"
#include "analysis/pipeline.hpp"
#include "api/auth/inputs.hpp"
#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "api/meeting/playback.hpp"
#include "api/meeting/transcript_input.hpp"
#include "api/session.hpp"
#include "http/body_reader.hpp"
#include "store/people.hpp"

namespace skivra::server::api::meeting {
namespace {

using http::Json;
using http::Request;
using http::Response;
using library::iso_time;
using library::store_caller;
using library::store_failure;

// Counted in display characters by auth::display_text_length, so a multi-byte character counts
// once.
inline constexpr std::size_t kMaxTitleCharacters = 255;

constexpr std::string_view kTitleInvalid =
    "title must be at most 255 characters without control characters";
constexpr std::string_view kPermissionInvalid =
    "permission must be \"public\", \"workspace\" or \"private\"";
constexpr std::string_view kAliasInvalid =
    "speaker_alias_name must be at most 64 characters without control characters";
constexpr std::string_view kSpeakerInvalid = "speaker_id must be a speaker of the transcript";
constexpr std::string_view kIncludeInvalid = "include flags must be true or false";
constexpr std::string_view kLiveTranscript =
    "The transcript cannot be edited while the meeting is being recorded";
constexpr std::string_view kNoWords = "There is nothing in the transcript to make a title from";
constexpr std::string_view kTitleFailed = "The title could not be made; please try again later";

// The meeting token a body or query names; anything longer is no token.
constexpr std::size_t kMaxTokenBytes = 64;

// Each checker returns nullopt to accept or a ready refusal; an empty or over-long token is
// answered as a meeting the caller cannot reach, not as a bad argument.
std::optional<Response> checked_token(std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) {
    return http::refused(kNoMeetingAccess, text::kNoMeetingAccess);
  }
  return std::nullopt;
}

// Control characters or invalid text give no length and are refused; the title is not trimmed
// here, and an empty title passes.
std::optional<Response> checked_title(std::string& title) {
  const auto length = auth::display_text_length(title);
  if (!length || *length > kMaxTitleCharacters)
    return http::refused(kInvalidArgument, kTitleInvalid);
  return std::nullopt;
}

std::optional<Response> checked_permission(std::string& permission) {
  // The comparison is exact and case-sensitive, so "Public" is refused.
  if (permission != "public" && permission != "workspace" && permission != "private") {
    return http::refused(kInvalidArgument, kPermissionInvalid);
  }
  return std::nullopt;
}

std::optional<Response> checked_speaker(std::string& id) {
  // Besides the shape test of valid_speaker_id, the kUnknownSpeaker id is refused, so it can never
  // receive an alias.
  if (!valid_speaker_id(id) || id == kUnknownSpeaker) {
    return http::refused(kInvalidArgument, kSpeakerInvalid);
  }
  return std::nullopt;
}

std::optional<Response> checked_alias(std::string& name) {
  // The length includes any surrounding blanks, because speaker_alias trims the name only after
  // this check.
  const auto length = auth::display_text_length(name);
  if (!length || *length > kMaxAliasCharacters)
    return http::refused(kInvalidArgument, kAliasInvalid);
  return std::nullopt;
}

// Each field names the JSON member, the struct member and an optional checker that read_body
// applies.
struct TitleBody {
  std::string file_token;
  std::string title;
  static constexpr auto fields() {
    return std::tuple(http::field("file_token", &TitleBody::file_token, checked_token),
                      http::field("title", &TitleBody::title, checked_title));
  }
};

struct GenerateBody {
  std::string file_token;
  // Absent means false, as generate_title reads it with value_or(false).
  std::optional<bool> only_if_empty;
  static constexpr auto fields() {
    return std::tuple(http::field("file_token", &GenerateBody::file_token, checked_token),
                      http::field("only_if_empty", &GenerateBody::only_if_empty));
  }
};

struct ShareBody {
  std::string token;
  std::string permission;
  static constexpr auto fields() {
    return std::tuple(http::field("token", &ShareBody::token, checked_token),
                      http::field("permission", &ShareBody::permission, checked_permission));
  }
};

struct AliasBody {
  std::string token;
  std::string speaker_id;
  std::string speaker_alias_name;
  static constexpr auto fields() {
    return std::tuple(
        http::field("token", &AliasBody::token, checked_token),
        http::field("speaker_id", &AliasBody::speaker_id, checked_speaker),
        http::field("speaker_alias_name", &AliasBody::speaker_alias_name, checked_alias));
  }
};

struct SentencesBody {
  std::string token;
  // Kept as raw JSON so read_sentences can refuse a bad sentence by its place in the list.
  std::vector<Json> sentences;
  static constexpr auto fields() {
    return std::tuple(http::field("token", &SentencesBody::token, checked_token),
                      http::field("sentences", &SentencesBody::sentences));
  }
};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // Trims space, tab, CR and LF from both ends; an all-blank text gives "".
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// A stored JSON list (outline, insights) as the reply carries it; null when
// there is none yet.
Json stored_list(const std::optional<std::string>& stored) {
  if (!stored) return nullptr;
  // Parsing with exceptions off yields a discarded value on bad text, which is not an array, so
  // unreadable stored data shows as null rather than failing the reply.
  Json parsed = Json::parse(*stored, nullptr, false);
  return parsed.is_array() ? parsed : Json(nullptr);
}

Json extra_json(const std::string& extra) {
  Json parsed = Json::parse(extra, nullptr, false);
  // Anything that does not parse to an object, including an array, becomes {}.
  return parsed.is_object() ? parsed : Json::object();
}

Json sentences_json(const std::vector<store::Sentence>& sentences) {
  Json list = Json::array();
  for (const store::Sentence& s : sentences) {
    // Store fields are renamed to the reply's names, for example start_ms to "start_time".
    list.push_back({{"start_time", s.start_ms},
                    {"end_time", s.end_ms},
                    {"speaker_id", s.speaker_id},
                    {"text", s.text}});
  }
  return list;
}

Json aliases_json(const std::map<std::string, std::string>& aliases) {
  Json map = Json::object();
  // The map is ordered by speaker id, and the JSON object keeps one entry per id.
  for (const auto& [id, name] : aliases) map[id] = name;
  return map;
}

// The include flags of "/api/audio/single": absent is false.
std::optional<bool> include_flag(const Request& request, std::string_view name) {
  const auto value = request.query_param(name);
  // "", "false", "0" and an absent parameter all mean false.
  if (!value || value->empty() || *value == "false" || *value == "0") return false;
  if (*value == "true" || *value == "1") return true;
  // Any other value, such as "yes", is neither true nor false and makes single refuse with
  // kIncludeInvalid.
  return std::nullopt;
}

// Every handler shares one const instance, so handlers do not change it; `services_` is a
// reference and must outlive the router's handlers.
class Routes {
 public:
  Routes(Services& services, MeetingSettings settings)
      : services_(services), settings_(std::move(settings)) {}

  // Open to anyone for a public meeting; otherwise as the store's rule
  // says, and 401 for a caller who is not signed in.
  Response single(const Request& request) const {
    const auto token = request.query_param("token");
    // The same bounds as checked_token, applied to a query parameter rather than a body field.
    if (!token || token->empty() || token->size() > kMaxTokenBytes) {
      return http::refused(kNoMeetingAccess, text::kNoMeetingAccess);
    }
    const auto transcription = include_flag(request, "transcription");
    const auto overview = include_flag(request, "overview");
    const auto outline = include_flag(request, "outline");
    const auto insight = include_flag(request, "insight");
    // All four flags are checked before the caller is authenticated, so a bad flag is refused even
    // for an anonymous reader.
    if (!transcription || !overview || !outline || !insight) {
      return http::refused(kInvalidArgument, kIncludeInvalid);
    }
    std::optional<store::Caller> who;
    // A 401 means nobody is signed in and the read goes on anonymously with `who` empty; any other
    // authentication failure is returned as is.
    auto caller = authenticate(services_, request);
    if (caller) {
      auto acting = store_caller(services_, *caller);
      if (!acting) return std::move(acting.error());
      who = *acting;
    } else if (caller.error().status != 401) {
      return std::move(caller.error());
    }
    auto opened = visible(who, *token);
    // For an anonymous reader, forbidden or not found from the public lookup becomes the saved 401
    // from `caller`, which exists only because `who` is empty.
    if (!opened && !who &&
        (opened.error() == store::library_error::kForbidden ||
         opened.error() == store::library_error::kNotFound)) {
      return std::move(caller.error());  // nothing public here: sign in first
    }
    if (!opened) return failure("meeting.single", opened.error());
    const store::Meeting& meeting = opened->meeting;
    // The owner's view of the meeting, for what its viewer may read.
    const store::Caller owner{meeting.owner_id, meeting.workspace_id};
    // Only a signed-in caller in the meeting's workspace counts as an insider and sees participant
    // addresses.
    const bool insider = who && who->workspace_id == meeting.workspace_id;
    store::Meetings meetings(services_.database);
    auto aliases = meetings.speaker_aliases(owner, meeting.token);
    if (!aliases) return failure("meeting.single", aliases.error());
    auto calendar = calendar_json(owner, meeting, insider);
    if (!calendar) return std::move(calendar.error());

    Json data = {
        {"meta", meta_json(meeting, who.value_or(store::Caller{}))},
        {"permission", {{"can_view", true}, {"can_edit", opened->can_edit}}},
        {"speaker_alias", aliases_json(*aliases)},
        {"calendar_event", std::move(*calendar)},
    };
    if (*transcription) {
      // Before the transcript is final there is none to show, except the
      // part a live recording has saved so far.
      if ((meeting.status & store::kTranscribed) != 0 || store::is_live(meeting)) {
        auto sentences = meetings.transcript(owner, meeting.token);
        if (!sentences) return failure("meeting.single", sentences.error());
        data["sentences"] = sentences_json(*sentences);
      } else {
        data["sentences"] = nullptr;
      }
      // Every transcript this server keeps is shown whole.
      data["truncated"] = nullptr;
    }
    // Each optional section is present only when its flag was true; within it, a missing value is
    // sent as null.
    if (*overview) data["summary"] = meeting.summary ? Json(*meeting.summary) : Json(nullptr);
    if (*outline) data["cascading_summary"] = stored_list(meeting.outline);
    if (*insight) data["insights"] = stored_list(meeting.insights);
    return http::ok(std::move(data));
  }

  Response update_title(const Request& request, const Caller& caller) const {
    // The title is stored as sent after checked_title; whether the caller may edit is left to the
    // store's update.
    auto body = http::read_body<TitleBody>(request.body);
    if (!body) return std::move(body.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    store::MeetingChanges changes;
    changes.title = body->title;
    auto updated = store::Meetings(services_.database)
                       .update(*who, body->file_token, changes, services_.now());
    if (!updated) return failure("meeting.title", updated.error());
    return http::ok({{"title", updated->title}});
  }

  Response generate_title(const Request& request, const Caller& caller) const {
    auto body = http::read_body<GenerateBody>(request.body);
    if (!body) return std::move(body.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    store::Meetings meetings(services_.database);
    auto opened = meetings.open(*who, body->file_token);
    if (!opened) return failure("meeting.generate_title", opened.error());
    if (!opened->can_edit)
      return failure("meeting.generate_title", store::library_error::kForbidden);
    // With only_if_empty, a title that is blank after trimming, such as "  ", counts as empty and
    // will be replaced.
    const bool only_if_empty = body->only_if_empty.value_or(false);
    if (only_if_empty && !trimmed(opened->meeting.title).empty()) {
      return http::ok({{"title", opened->meeting.title}});
    }
    auto text = analysis::read_meeting_text(services_.database, opened->meeting);
    if (!text) return failure("meeting.generate_title", text.error());
    // A meeting without sentences is refused before the engine is called; the engine may still
    // report kNoWords itself below.
    if (text->sentences.empty()) return http::refused(kInvalidArgument, kNoWords);
    auto title = settings_.engine->title(*text);
    if (!title) {
      if (title.error() == analysis::analysis_error::kNoWords) {
        return http::refused(kInvalidArgument, kNoWords);
      }
      // Other engine errors are logged with their reason, and the client only gets the general
      // kTitleFailed text.
      services_.log.warn("meeting.title_failed", {{"reason", title.error()}});
      return http::refused(kInvalidArgument, kTitleFailed);
    }
    // Someone may have named the meeting while the engine worked; a title
    // asked for only when there is none must not replace theirs.
    if (only_if_empty) {
      // The meeting is opened again to see the title as it is now, after the engine's wait.
      auto current = meetings.open(*who, body->file_token);
      if (!current) return failure("meeting.generate_title", current.error());
      if (!trimmed(current->meeting.title).empty()) {
        return http::ok({{"title", current->meeting.title}});
      }
    }
    store::MeetingChanges changes;
    changes.title = *title;
    // The generated title is stored untrimmed, exactly as the engine returned it.
    auto updated = meetings.update(*who, body->file_token, changes, services_.now());
    if (!updated) return failure("meeting.generate_title", updated.error());
    return http::ok({{"title", updated->title}});
  }

  Response share(const Request& request, const Caller& caller) const {
    auto body = http::read_body<ShareBody>(request.body);
    if (!body) return std::move(body.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    store::MeetingChanges changes;
    // Only the permission is set; checked_permission has already limited it to the three accepted
    // values.
    changes.permission = body->permission;
    auto updated =
        store::Meetings(services_.database).update(*who, body->token, changes, services_.now());
    if (!updated) return failure("meeting.share", updated.error());
    return http::ok({{"permission", updated->permission}});
  }

  Response speaker_alias(const Request& request, const Caller& caller) const {
    auto body = http::read_body<AliasBody>(request.body);
    if (!body) return std::move(body.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    auto aliases = store::Meetings(services_.database)
                       .set_speaker_alias(*who, body->token, body->speaker_id,
                                          trimmed(body->speaker_alias_name));
    if (!aliases) return failure("meeting.speaker_alias", aliases.error());
    return http::ok({{"speaker_alias", aliases_json(*aliases)}});
  }

  Response update_sentences(const Request& request, const Caller& caller) const {
    auto body = http::read_body<SentencesBody>(request.body);
    if (!body) return std::move(body.error());
    // The sentences are checked before the caller is resolved or the meeting opened, so a
    // malformed list is refused without touching the database.
    auto sentences = read_sentences(body->sentences);
    if (!sentences) return http::refused(kInvalidArgument, sentences.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    store::Meetings meetings(services_.database);
    auto opened = meetings.open(*who, body->token);
    if (!opened) return failure("meeting.sentences", opened.error());
    // Opening succeeds for read-only viewers too, so edit rights are checked separately.
    if (!opened->can_edit) return failure("meeting.sentences", store::library_error::kForbidden);
    // The recording saves its transcript every few seconds and would
    // overwrite the correction.
    if (store::is_live(opened->meeting)) return http::refused(kInvalidArgument, kLiveTranscript);
    // `*changed` tells whether the stored transcript actually changed; only then is new analysis
    // queued.
    auto changed = meetings.edit_transcript(*who, body->token, *sentences, services_.now());
    if (!changed) return failure("meeting.sentences", changed.error());
    // The overview and outline quote the transcript: write them again from
    // the corrected text.
    if (*changed && services_.jobs != nullptr) {
      // Analysis is queued only when a job queue is configured; a queuing failure is logged and
      // the edit still succeeds.
      auto queued = analysis::enqueue_analysis(*services_.jobs, body->token);
      if (!queued) services_.log.warn("meeting.analysis_not_queued", {{"reason", queued.error()}});
    }
    return http::ok(nullptr);
  }

  Response play(const Request& request) const {
    // Playback gets the same visibility rule as single through the lambda; `this` stays valid
    // because the shared Routes outlives its handlers.
    return meeting::play(services_, *settings_.media, settings_.playback_secret, request,
                         [this](const std::optional<store::Caller>& viewer,
                                std::string_view token) { return visible(viewer, token); });
  }

 private:
  // The meeting as `viewer` may see it (nobody: not signed in): by the
  // store's rule, or, failing that, view only when it is public.
  store::Result<store::MeetingAccess> visible(const std::optional<store::Caller>& viewer,
                                              std::string_view token) const {
    store::Meetings meetings(services_.database);
    if (viewer) {
      auto opened = meetings.open(*viewer, token);
      // Any result other than forbidden, including not found, is final; forbidden falls through so
      // a signed-in outsider can still view a public meeting.
      if (opened || opened.error() != store::library_error::kForbidden) return opened;
    }
    // An anonymous viewer goes straight to the public lookup.
    return meetings.open_public(token);
  }

  Response failure(std::string_view where, std::string_view error) const {
    // Store errors are turned into replies by store_failure, with kNoMeetingAccess as this route
    // group's code.
    return store_failure(services_, where, error, kNoMeetingAccess);
  }

  Json meta_json(const store::Meeting& meeting, const store::Caller& viewer) const {
    return {
        {"token", meeting.token},
        {"name", meeting.title},
        {"created_at", iso_time(meeting.created_at)},
        {"updated_at", iso_time(meeting.updated_at)},
        {"length", static_cast<double>(meeting.duration_ms) / 1000.0},
        {"payed", meeting.payed},
        {"status", meeting.status},
        {"file_url", meeting.media_key
                         ? Json(services_.settings.public_url +
                                playback_target(meeting.token, viewer, services_.now(),
                                                settings_.playback_secret))
                         : Json(nullptr)},
        {"permission", meeting.permission},
        {"extra", extra_json(meeting.extra)},
    };
  }

  // Participants' addresses are for the workspace: someone reading a
  // public meeting from outside sees the calendar meeting without them.
  std::expected<Json, Response> calendar_json(const store::Caller& owner,
                                              const store::Meeting& meeting,
                                              bool with_participants) const {
    // A meeting not tied to a calendar event has null here.
    if (!meeting.calendar) return Json(nullptr);
    std::vector<store::Person> people;
    if (with_participants) {
      // Participants are read only for insiders; outsiders get an empty list, not an absent
      // member.
      auto listed = store::People(services_.database).participants(owner, meeting.token);
      if (!listed) return std::unexpected(failure("meeting.calendar", listed.error()));
      people = std::move(*listed);
    }
    Json participants = Json::array();
    for (const store::Person& person : people) {
      participants.push_back({{"display_name", person.display_name},
                              {"email", person.email},
                              {"person_token", person.token}});
    }
    // A time of zero or less is treated as unset and sent as null.
    auto time = [](std::int64_t at) { return at > 0 ? Json(iso_time(at)) : Json(nullptr); };
    return Json{{"title", meeting.calendar->title},
                {"start_at", time(meeting.calendar->start_at)},
                {"end_at", time(meeting.calendar->end_at)},
                {"participants", std::move(participants)}};
  }

  Services& services_;
  MeetingSettings settings_;
};

// A route of a signed-in caller answered by a member of Routes.
using Call = Response (Routes::*)(const Request&, const Caller&) const;

// The shared_ptr captured in the handler keeps Routes alive for as long as the router holds the
// handler, and signed_in supplies the Caller.
http::Handler route(Services& services, const std::shared_ptr<const Routes>& routes, Call call) {
  return signed_in(services, [routes, call](const Request& request, const Caller& caller) {
    return ((*routes).*call)(request, caller);
  });
}

}  // namespace

void add_routes(http::Router& router, Services& services, MeetingSettings settings) {
  // One Routes object is shared by all routes registered below.
  auto routes = std::make_shared<const Routes>(services, std::move(settings));
  // Not wrapped in signed_in, because single also serves readers who are not signed in.
  router.add("GET", "/api/audio/single",
             [routes](const Request& request) { return routes->single(request); });
  router.add("POST", "/api/audio/title/update", route(services, routes, &Routes::update_title));
  router.add("POST", "/api/audio/title/generate", route(services, routes, &Routes::generate_title));
  router.add("POST", "/api/audio/share", route(services, routes, &Routes::share));
  router.add("POST", "/api/speaker_alias", route(services, routes, &Routes::speaker_alias));
  router.add("POST", "/api/audio/sentence/update",
             route(services, routes, &Routes::update_sentences));
  // Also registered without signed_in, like single; play receives the request and the visible rule
  // and settles access there.
  router.add("GET", std::string(kPlaybackPrefix) + "{token}",
             [routes](const Request& request) { return routes->play(request); });
}

}  // namespace skivra::server::api::meeting
