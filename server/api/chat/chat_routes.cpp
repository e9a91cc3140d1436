/*
 * HTTP routes of workspace chat: JSON endpoints to list, open, create and retitle chats, plus two
 * server-sent-event streams that run the assistant or make a title. add_chat builds the model
 * client and add_routes puts one shared Area (chat store, model, Assistant) behind every handler.
 * Each route passes through chat_call, which needs a signed-in caller and resolves it for the
 * store. Stream handlers check everything they can as plain HTTP before the stream starts; the
 * streaming lambdas hold the Area's shared pointer, so it lives as long as any running stream.
 */
#include "api/chat/chat_routes.hpp"

#include "api/auth/inputs.hpp"
#include "api/chat/assistant.hpp"
#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "api/session.hpp"
#include "crypto/secrets.hpp"
#include "http/body_reader.hpp"
#include "llm/configured_client.hpp"
#include "store/chats.hpp"

namespace skivra::server::api::chat {
namespace {

using http::Json;
using http::Request;
using http::Response;

// Default for recent; any requested limit is capped at 100 there.
constexpr int kRecentLimit = 20;
constexpr std::size_t kMaxTitle = 255;         // characters, as the title field allows
constexpr std::size_t kMaxQuestion = 16000;    // characters
constexpr std::size_t kMaxTimezoneBytes = 64;  // IANA names are short
// Random bytes of new user message ids, after "msg_".
constexpr std::size_t kIdBytes = 9;

// Refuses text whose display length cannot be worked out, longer than 16000 characters, or made
// only of whitespace; an empty string is refused too, because find_first_not_of then returns npos.
std::optional<Response> checked_question(std::string& content) {
  const auto length = auth::display_text_length(content);
  if (!length || *length > kMaxQuestion ||
      content.find_first_not_of(" \t\r\n") == std::string::npos) {
    return http::refused(kInvalidArgument, text::kInvalidValue);
  }
  return std::nullopt;
}

struct ScopeBody {
  std::string type;
  std::optional<std::string> teamspace_token;
  std::optional<std::string> folder_token;
  std::optional<std::string> person_token;
  std::optional<std::string> company_token;
  std::optional<std::string> file_token;
  static constexpr auto fields() {
    using B = ScopeBody;
    return std::tuple(
        http::field("type", &B::type), http::field("teamspace_token", &B::teamspace_token),
        http::field("folder_token", &B::folder_token),
        http::field("person_token", &B::person_token),
        http::field("company_token", &B::company_token), http::field("file_token", &B::file_token));
  }
  // The token the type names; other token fields are not looked at.
  store::ChatScope scope() const {
    // An unknown type leaves token null and gives an empty token; valid_chat_scope decides whether
    // that scope is accepted.
    const std::optional<std::string>* token = nullptr;
    if (type == "teamspace") token = &teamspace_token;
    if (type == "folder") token = &folder_token;
    if (type == "person") token = &person_token;
    if (type == "company") token = &company_token;
    if (type == "file") token = &file_token;
    return store::ChatScope{type, token != nullptr ? token->value_or("") : ""};
  }
};

struct CreateBody {
  std::string content;
  std::optional<std::string> chat_model;
  ScopeBody scope;
  std::optional<std::string> timezone;
  static constexpr auto fields() {
    using B = CreateBody;
    return std::tuple(http::field("content", &B::content, checked_question),
                      http::field("chat_model", &B::chat_model), http::field("scope", &B::scope),
                      http::field("timezone", &B::timezone));
  }
};

struct TitleUpdateBody {
  std::string chat_token;
  std::string title;
  static constexpr auto fields() {
    using B = TitleUpdateBody;
    return std::tuple(http::field("chat_token", &B::chat_token), http::field("title", &B::title));
  }
};

struct FlowBody {
  std::string chat_token;
  std::optional<std::string> user_message_id;
  std::optional<std::string> content;
  std::optional<std::string> chat_model;
  std::optional<std::string> timezone;
  static constexpr auto fields() {
    using B = FlowBody;
    return std::tuple(
        http::field("chat_token", &B::chat_token),
        http::field("user_message_id", &B::user_message_id), http::field("content", &B::content),
        http::field("chat_model", &B::chat_model), http::field("timezone", &B::timezone));
  }
};

struct TitleBody {
  std::string chat_token;
  std::string content;
  static constexpr auto fields() {
    using B = TitleBody;
    return std::tuple(http::field("chat_token", &B::chat_token),
                      http::field("content", &B::content));
  }
};

// Keeps the store's detail fields, replacing non-object details with {}, and adds the type plus
// the one token field the type names.
Json scope_json(const store::ChatScope& scope, Json details) {
  Json json = details.is_object() ? std::move(details) : Json::object();
  json["type"] = scope.type;
  if (scope.type == "teamspace") json["teamspace_token"] = scope.token;
  if (scope.type == "folder") json["folder_token"] = scope.token;
  if (scope.type == "person") json["person_token"] = scope.token;
  if (scope.type == "company") json["company_token"] = scope.token;
  if (scope.type == "file") json["file_token"] = scope.token;
  return json;
}

// model_output stays on the server; everything else is sent as stored.
Json client_messages(std::vector<Json> messages) {
  Json list = Json::array();
  for (auto& message : messages) {
    message.erase("model_output");
    list.push_back(std::move(message));
  }
  return list;
}

// Anything empty, over 64 bytes, or holding a character outside letters, digits and / _ - +
// becomes "UTC", so "America/New_York" passes while "UTC; x" does not; the value reaches the
// model's system prompt.
std::string timezone_of(const std::optional<std::string>& timezone) {
  if (!timezone || timezone->empty() || timezone->size() > kMaxTimezoneBytes) return "UTC";
  for (char c : *timezone) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '_' || c == '-' || c == '+';
    if (!ok) return "UTC";
  }
  return *timezone;
}

// A stream refused before it starts: plain HTTP, so the page's stream
// reader reports the status.
Response stream_refusal(unsigned status, std::string_view message) {
  return http::failure(status, message);
}

// The producer runs after the handler returns, and the response owns it through a shared pointer.
Response event_stream(http::BodyProducer producer) {
  Response response;
  response.content_type = "text/event-stream; charset=utf-8";
  response.set_header("Cache-Control", "no-cache");
  response.producer = std::make_shared<const http::BodyProducer>(std::move(producer));
  return response;
}

// Captures `write` by reference, so the Emit must not be used after the producer call returns; an
// empty event name writes an empty chunk, which assistant.cpp uses to probe the connection.
Emit emitter(const http::BodyWriter& write) {
  return [&write](std::string_view event, const Json& data) {
    return event.empty() ? write({}) : write(event_text(event, data));
  };
}

// Member order matters: chats and model are constructed before assistant, which keeps a reference
// to chats and the raw model pointer.
struct Area {
  Services& services;
  store::Chats chats;
  std::shared_ptr<const llm::Client> model;
  Assistant assistant;

  Area(Services& s, std::shared_ptr<const llm::Client> m)
      : services(s),
        chats(s.database),
        model(std::move(m)),
        assistant(chats, model.get(), s.clock_ms, s.log) {}
};

using ChatHandler = std::function<Response(const Request&, const store::Caller&)>;

// Turns the signed-in caller into a store caller first; when that fails, its error response is
// returned and the handler never runs.
http::Handler chat_call(Services& services, ChatHandler handler) {
  return signed_in(services, [&services, handler = std::move(handler)](const Request& request,
                                                                       const Caller& caller) {
    auto who = library::store_caller(services, caller);
    if (!who) return std::move(who.error());
    return handler(request, *who);
  });
}

// Hands the error and where it happened to library::store_failure, along with kItemUnavailable.
Response failed(Area& area, std::string_view where, const std::string& error) {
  return library::store_failure(area.services, where, error, kItemUnavailable);
}

Response recent(Area& area, const Request& request, const store::Caller& caller) {
  // A missing limit means 20, a limit under 1 is refused, and one over 100 is cut to 100.
  const auto limit = request.query_integer("limit").value_or(kRecentLimit);
  if (limit < 1) return http::refused(kInvalidArgument, text::kInvalidLimit);
  auto chats = area.chats.recent(caller, static_cast<int>(std::min<std::int64_t>(limit, 100)));
  if (!chats) return failed(area, "chat.recent", chats.error());
  Json list = Json::array();
  for (const auto& chat : *chats) {
    list.push_back({{"chat_token", chat.token},
                    {"title", chat.title},
                    {"updated_at", library::iso_time(chat.updated_at)}});
  }
  return http::ok(list);
}

Response detail(Area& area, const Request& request, const store::Caller& caller) {
  // A missing chat_token is tried as an empty token, and the store's error becomes the response.
  auto chat = area.chats.open(caller, request.query_param("chat_token").value_or(""));
  if (!chat) return failed(area, "chat.detail", chat.error());
  auto details = area.chats.scope_details(caller, chat->scope);
  if (!details) return failed(area, "chat.detail", details.error());
  auto messages = area.chats.messages(chat->id);
  if (!messages) return failed(area, "chat.detail", messages.error());
  return http::ok({{"chat_token", chat->token},
                   {"title", chat->title},
                   {"scope", scope_json(chat->scope, std::move(*details))},
                   {"messages", client_messages(std::move(*messages))},
                   {"updated_at", library::iso_time(chat->updated_at)}});
}

Response latest(Area& area, const Request& request, const store::Caller& caller) {
  const std::string file_token = request.query_param("file_token").value_or("");
  // Access to the meeting is checked before its chat is looked up, so a caller without it learns
  // nothing about the chat.
  auto usable = area.chats.scope_usable(caller, {"file", file_token});
  if (!usable) return failed(area, "chat.latest", usable.error());
  if (!*usable) return http::refused(kNoMeetingAccess, text::kNoMeetingAccess);
  auto chat = area.chats.latest_for_file(caller, file_token);
  if (!chat) return failed(area, "chat.latest", chat.error());
  // No chat for the meeting yet is a success with null token and messages.
  if (!*chat) return http::ok({{"chat_token", nullptr}, {"messages", nullptr}});
  auto messages = area.chats.messages((*chat)->id);
  if (!messages) return failed(area, "chat.latest", messages.error());
  return http::ok(
      {{"chat_token", (*chat)->token}, {"messages", client_messages(std::move(*messages))}});
}

// Creates the chat and stores the question as its first user_msg; the returned user_message_id is
// what process-flow can later be given to answer it.
Response create(Area& area, const Request& request, const store::Caller& caller) {
  auto body = http::read_body<CreateBody>(request.body);
  if (!body) return std::move(body.error());
  const store::ChatScope scope = body->scope.scope();
  if (!store::valid_chat_scope(scope)) return http::refused(kInvalidArgument, text::kInvalidValue);
  auto chat = area.chats.create(caller, scope, area.services.now());
  if (!chat) return failed(area, "chat.create", chat.error());
  const std::string id = "msg_" + crypto::random_token(kIdBytes);
  const Json question = {{"id", id}, {"type", "user_msg"}, {"content", body->content}};
  if (auto put = area.chats.put_message(chat->id, question, area.services.now()); !put) {
    return failed(area, "chat.create", put.error());
  }
  return http::ok({{"chat_token", chat->token}, {"user_message_id", id}});
}

Response update_title(Area& area, const Request& request, const store::Caller& caller) {
  auto body = http::read_body<TitleUpdateBody>(request.body);
  if (!body) return std::move(body.error());
  const auto length = auth::display_text_length(body->title);
  if (!length || *length > kMaxTitle) return http::refused(kInvalidArgument, text::kInvalidValue);
  auto chat = area.chats.set_title(caller, body->chat_token, body->title, area.services.now());
  if (!chat) return failed(area, "chat.title", chat.error());
  return http::ok({{"title", chat->title}});
}

// content, when present and non-empty, is a new question stored before the stream; otherwise
// user_message_id must name a stored user_msg. Refusals here are plain HTTP statuses, and
// checked_question's own response is replaced by a 400.
Response process_flow(const std::shared_ptr<Area>& area, const Request& request,
                      const store::Caller& caller) {
  auto body = http::read_body<FlowBody>(request.body);
  if (!body) return std::move(body.error());
  auto chat = area->chats.open(caller, body->chat_token);
  if (!chat) {
    if (chat.error() == store::library_error::kNotFound) {
      return stream_refusal(404, text::kItemUnavailable);
    }
    return area->services.internal_error("chat.flow", chat.error());
  }
  std::string question;
  if (body->content && !body->content->empty()) {
    if (auto refused = checked_question(*body->content))
      return stream_refusal(400, text::kInvalidValue);
    question = *body->content;
    const Json message = {{"id", "msg_" + crypto::random_token(kIdBytes)},
                          {"type", "user_msg"},
                          {"content", question}};
    if (auto put = area->chats.put_message(chat->id, message, area->services.now()); !put) {
      return area->services.internal_error("chat.flow", put.error());
    }
  } else if (body->user_message_id) {
    auto messages = area->chats.messages(chat->id);
    if (!messages) return area->services.internal_error("chat.flow", messages.error());
    // Both the id and the user_msg type must match, so an assistant or tool message id is not
    // accepted.
    const auto found = std::ranges::find_if(*messages, [&](const Json& message) {
      return message.value("id", "") == *body->user_message_id &&
             message.value("type", "") == "user_msg";
    });
    if (found == messages->end()) return stream_refusal(404, text::kItemUnavailable);
    question = found->value("content", "");
  } else {
    return stream_refusal(400, text::kInvalidValue);
  }
  // Moved into the stream lambda by value, together with the Area pointer, so both outlive this
  // handler.
  RunRequest run{caller, std::move(*chat), std::move(question), timezone_of(body->timezone)};
  return event_stream([area, run = std::move(run)](const http::BodyWriter& write) {
    area->assistant.run(run, emitter(write));
  });
}

// The title is made inside the stream, so a slow model call runs after the response has started;
// the chat is checked here only to refuse early with plain HTTP.
Response title_stream(const std::shared_ptr<Area>& area, const Request& request,
                      const store::Caller& caller) {
  auto body = http::read_body<TitleBody>(request.body);
  if (!body) return std::move(body.error());
  auto chat = area->chats.open(caller, body->chat_token);
  if (!chat) {
    if (chat.error() == store::library_error::kNotFound) {
      return stream_refusal(404, text::kItemUnavailable);
    }
    return area->services.internal_error("chat.title", chat.error());
  }
  return event_stream(
      [area, caller, token = chat->token, content = body->content](const http::BodyWriter& write) {
        const Emit emit = emitter(write);
        const std::string title = area->assistant.title(content);
        if (title.empty()) {
          emit("error", {{"message", "No title could be made"}});
          return;
        }
        // A title set meanwhile (by hand) stays.
        auto current = area->chats.open(caller, token);
        if (!current) {
          area->services.log.error("chat.title", {{"detail", current.error()}});
          emit("error", {{"message", "Could not save the title"}});
          return;
        }
        // A title already present wins, and is sent back as the result instead of the new one.
        if (!current->title.empty()) {
          emit("title", {{"title", current->title}});
          return;
        }
        auto saved = area->chats.set_title(caller, token, title, area->services.now());
        if (!saved) {
          area->services.log.error("chat.title", {{"detail", saved.error()}});
          emit("error", {{"message", "Could not save the title"}});
          return;
        }
        emit("title", {{"title", title}});
      });
}

}  // namespace

// bind gives plain handlers an Area reference; bind_stream gives the streaming ones the shared
// pointer, which they keep in their producers.
void add_routes(http::Router& router, Services& services,
                std::shared_ptr<const llm::Client> model) {
  auto area = std::make_shared<Area>(services, std::move(model));
  const auto bind = [&](auto function) {
    return chat_call(services,
                     [area, function](const Request& request, const store::Caller& caller) {
                       return function(*area, request, caller);
                     });
  };
  const auto bind_stream = [&](auto function) {
    return chat_call(services,
                     [area, function](const Request& request, const store::Caller& caller) {
                       return function(area, request, caller);
                     });
  };
  router.add("GET", "/api/workspace-chat/recent", bind(recent));
  router.add("GET", "/api/workspace-chat/detail", bind(detail));
  router.add("GET", "/api/workspace-chat/latest", bind(latest));
  router.add("POST", "/api/workspace-chat/create", bind(create));
  router.add("POST", "/api/workspace-chat/title/update", bind(update_title));
  router.add("POST", "/api/workspace-chat/process-flow", bind_stream(process_flow));
  router.add("POST", "/api/workspace-chat/title", bind_stream(title_stream));
}

// Fails without adding any route when the configured model client cannot be built.
std::expected<void, std::string> add_chat(const Options& options, http::Router& router,
                                          Services& services) {
  auto client = llm::configured_client(options);
  if (!client) return std::unexpected(client.error());
  add_routes(router, services, std::shared_ptr<const llm::Client>(std::move(*client)));
  return {};
}

}  // namespace skivra::server::api::chat
