/*
 * Serves a meeting's notepad over HTTP: reading the stored notes, saving a new document tree, and
 * streaming an enhancement of Markdown notes against the meeting's text. Each handler is a const
 * member of one shared Routes object, wrapped by route() so it runs only for a signed-in caller.
 * Handlers read the body through field lists that pair each member with its check, map the session
 * caller to a store caller, then use the store. enhance returns at once with a body producer, and
 * the enhancer runs when that producer is called, writing one JSON event per line through
 * EventLines.
 */
#include "api/notepad/notepad_routes.hpp"

#include "analysis/pipeline.hpp"
#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "api/notepad/document.hpp"
#include "api/session.hpp"
#include "http/body_reader.hpp"
#include "store/notepads.hpp"

namespace skivra::server::api::notepad {
namespace {

using http::Json;
using http::Request;
using http::Response;
using library::store_caller;
using library::store_failure;

constexpr std::size_t kMaxTokenBytes = 64;
constexpr std::string_view kNotesTooLarge = "content must be Markdown of at most 256 KiB";
constexpr std::string_view kNoResult = "The notes could not be enhanced: nothing was written";

// An empty or over-long token gets the same no-access refusal as a meeting the caller cannot open,
// not an argument error.
std::optional<Response> checked_token(std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) {
    return http::refused(kNoMeetingAccess, text::kNoMeetingAccess);
  }
  return std::nullopt;
}

// Turns document_problem's message into an invalid-argument refusal, so the client sees which rule
// was broken.
std::optional<Response> checked_document(Json& document) {
  if (auto problem = document_problem(document)) return http::refused(kInvalidArgument, *problem);
  return std::nullopt;
}

std::optional<Response> checked_notes(std::string& notes) {
  if (notes.size() > kMaxNotesBytes) return http::refused(kInvalidArgument, kNotesTooLarge);
  return std::nullopt;
}

struct ContentBody {
  std::string audio_token;
  Json content;
  // field() pairs each JSON member with the struct member it fills and the check run on it.
  static constexpr auto fields() {
    return std::tuple(http::field("audio_token", &ContentBody::audio_token, checked_token),
                      http::field("content", &ContentBody::content, checked_document));
  }
};

struct EnhanceBody {
  std::string audio_token;
  std::string content;
  static constexpr auto fields() {
    return std::tuple(http::field("audio_token", &EnhanceBody::audio_token, checked_token),
                      http::field("content", &EnhanceBody::content, checked_notes));
  }
};

// The events of one enhancement, one JSON object a line, each sent as it
// comes; once the client has gone nothing more is sent.
class EventLines {
 public:
  // The writer is held by reference, so an EventLines must not outlive the producer call that
  // received it.
  explicit EventLines(const http::BodyWriter& write) : write_(write) {}

  void add(std::string_view type, std::string_view key, std::string_view value) {
    // Once a write fails, open_ stays false and every later event is dropped, including the final
    // done or error.
    if (!open_) return;
    Json event = {{"type", type}};
    // An empty key gives an event with only its type, as the done event uses.
    if (!key.empty()) event[std::string(key)] = value;
    // Text cut inside a UTF-8 sequence (a model's delta may be) is written
    // with replacement characters rather than failing the whole reply.
    open_ = write_(event.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n');
  }

 private:
  const http::BodyWriter& write_;
  bool open_ = true;
};

class Routes {
 public:
  Routes(Services& services, std::shared_ptr<const server::notepad::Enhancer> enhancer)
      : services_(services), enhancer_(std::move(enhancer)) {}

  Response single(const Request& request, const Caller& caller) const {
    // The token comes from the query here and goes through the same check as body tokens.
    auto token = request.query_param("audio_token");
    if (!token || checked_token(*token)) {
      return http::refused(kNoMeetingAccess, text::kNoMeetingAccess);
    }
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    auto stored = store::Notepads(services_.database).read(*who, *token);
    if (!stored) return failure("notepad.single", stored.error());
    // A meeting with no notes yet is not an error: content and updated_at stay null.
    Json notepad = {{"audio_token", *token}, {"content", nullptr}, {"updated_at", nullptr}};
    if (*stored) {
      // Stored text that does not parse is reported as null content rather than failing the
      // request.
      notepad["content"] = Json::parse((*stored)->content, nullptr, false);
      if (notepad["content"].is_discarded()) notepad["content"] = nullptr;
      notepad["updated_at"] = library::iso_time((*stored)->updated_at);
    }
    return http::ok({{"notepad", std::move(notepad)}});
  }

  Response save(const Request& request, const Caller& caller) const {
    auto body = http::read_body<ContentBody>(request.body);
    if (!body) return std::move(body.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    auto written = store::Notepads(services_.database)
                       .write(*who, body->audio_token, body->content.dump(), services_.now());
    if (!written) return failure("notepad.save", written.error());
    return http::ok(nullptr);
  }

  Response enhance(const Request& request, const Caller& caller) const {
    auto body = http::read_body<EnhanceBody>(request.body);
    if (!body) return std::move(body.error());
    auto who = store_caller(services_, caller);
    if (!who) return std::move(who.error());
    // Opening the meeting applies the caller's access before the meeting's text is read; its
    // failure goes through failure() like other store errors.
    auto opened = store::Meetings(services_.database).open(*who, body->audio_token);
    if (!opened) return failure("notepad.enhance", opened.error());
    auto meeting = analysis::read_meeting_text(services_.database, opened->meeting);
    if (!meeting) return failure("notepad.enhance", meeting.error());

    // The events go out as the enhancer writes them, so a model's answer
    // shows while it is written.
    auto input =
        std::make_shared<const server::notepad::EnhanceInput>(server::notepad::EnhanceInput{
            .notes = std::move(body->content), .meeting = std::move(*meeting)});
    // The body is written later, when the producer runs, so the input and enhancer are held by
    // shared pointer; only the log is held by reference into services_.
    Response response;
    response.content_type = std::string(kEventStreamType);
    response.set_header("Cache-Control", "no-store");
    response.producer = std::make_shared<const http::BodyProducer>(
        [&log = services_.log, enhancer = enhancer_, input](const http::BodyWriter& write) {
          EventLines events(write);
          // wrote records whether any content delta held more than whitespace; reasoning deltas
          // alone do not count.
          bool wrote = false;
          const server::notepad::EnhanceOutput out{
              .reasoning =
                  [&events](std::string_view delta) {
                    events.add("reasoning_delta", "delta", delta);
                  },
              .content =
                  [&events, &wrote](std::string_view delta) {
                    if (delta.find_first_not_of(" \t\r\n") != std::string_view::npos) {
                      wrote = true;
                    }
                    events.add("content_delta", "delta", delta);
                  },
          };
          auto done = enhancer->enhance(*input, out);
          // Every run ends with one final event: an error with the enhancer's reason, an error
          // with kNoResult when nothing but whitespace was written, or done.
          if (!done) {
            // The failure reason is logged, and the client receives the same text in its error
            // event.
            log.warn("notepad.enhance_failed", {{"reason", done.error()}});
            events.add("error", "message", done.error());
          } else if (!wrote) {
            events.add("error", "message", kNoResult);
          } else {
            events.add("done", "", "");
          }
        });
    return response;
  }

 private:
  // Store errors map through store_failure, with kNoMeetingAccess as the code passed for this
  // module.
  Response failure(std::string_view where, std::string_view error) const {
    return store_failure(services_, where, error, kNoMeetingAccess);
  }

  Services& services_;
  std::shared_ptr<const server::notepad::Enhancer> enhancer_;
};

using Call = Response (Routes::*)(const Request&, const Caller&) const;

// The shared_ptr copy inside each handler keeps the single Routes object alive as long as any
// registered handler is.
http::Handler route(Services& services, const std::shared_ptr<const Routes>& routes, Call call) {
  return signed_in(services, [routes, call](const Request& request, const Caller& caller) {
    return ((*routes).*call)(request, caller);
  });
}

}  // namespace

void add_routes(http::Router& router, Services& services,
                std::shared_ptr<const server::notepad::Enhancer> enhancer) {
  // One Routes instance serves all three routes.
  auto routes = std::make_shared<const Routes>(services, std::move(enhancer));
  router.add("GET", "/api/notepad/single", route(services, routes, &Routes::single));
  router.add("PUT", "/api/notepad/content", route(services, routes, &Routes::save));
  // A model may take a while to write: off the I/O threads.
  router.add("POST", "/api/notepad/enhance/stream", route(services, routes, &Routes::enhance),
             /*offload=*/true);
}

}  // namespace skivra::server::api::notepad
