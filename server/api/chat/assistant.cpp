/*
 * Runs one assistant turn over a chat and reports it through Emit events while storing each
 * message through chats_. run picks run_model when a model client is set, else run_local. The
 * local path searches the scope's passages, shows the search as one read_files or list_files tool
 * call, runs that tool, then streams a quoted Markdown answer built by quoted_answer. The model
 * path loops up to kMaxRounds, rebuilding the model's history from stored messages each round and
 * running the tools it asks for. Either path stops once emit returns false, after saving any
 * partial text.
 */
#include "api/chat/assistant.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "api/chat/tools.hpp"
#include "api/library/library_reply.hpp"
#include "crypto/secrets.hpp"

namespace skivra::server::api::chat {
namespace {

using Json = nlohmann::json;

// Random bytes for every id, which new_id prefixes with "msg_", "call_", "res_", "err_" or "req_".
constexpr std::size_t kIdBytes = 9;
// Tool rounds a model may take before it must answer.
constexpr int kMaxRounds = 6;
// The local answerer's reach: sentences searched, meetings and quotes shown.
constexpr int kPassagesSearched = 80;
// Limits applied by by_meeting: meetings kept, quotes kept per meeting, and sentences summed into
// a meeting's score.
constexpr std::size_t kMeetingsShown = 3;
constexpr std::size_t kQuotesPerMeeting = 3;
constexpr std::size_t kSentencesRankedPerMeeting = 3;
// A meeting far behind the best one is noise.
constexpr double kShownShareOfBest = 0.35;
// Word and byte caps of title_from_question; the byte cap counts one separator byte per word.
constexpr std::size_t kMaxTitleWords = 8;
constexpr std::size_t kMaxTitleBytes = 120;

std::string new_id(std::string_view prefix) {
  return std::string(prefix) + crypto::random_token(kIdBytes);
}

// A blank assistant message; callers fill content and tool_calls before storing it.
Json assistant_message(const std::string& id) {
  return {{"id", id},
          {"type", "assistant_msg"},
          {"content", ""},
          {"reasoning_content", ""},
          {"tool_calls", Json::array()}};
}

Json tool_call_json(const llm::ToolCall& call) {
  return {{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}};
}

// The result message as stored; what the model read stays on the server.
Json result_message(const std::string& id, const llm::ToolCall& call, const ToolOutcome& outcome) {
  return {{"id", id},          {"type", "tool_call_result"}, {"tool_call_id", call.id},
          {"name", call.name}, {"output", outcome.output},   {"model_output", outcome.for_model}};
}

// Strips the model-only text before a result goes out, as client_messages does for stored
// messages.
Json for_client(Json message) {
  message.erase("model_output");
  return message;
}

// Meetings of the passages, best first (the sum of their best sentences'
// scores), each with its passages in the order they were said.
std::vector<std::vector<store::Passage>> by_meeting(const std::vector<store::Passage>& passages) {
  // std::map orders groups by token, so meetings with equal scores keep token order through the
  // stable sort below.
  std::map<std::string, std::vector<store::Passage>> groups;
  for (const auto& passage : passages) groups[passage.file.token].push_back(passage);
  std::vector<std::pair<double, std::vector<store::Passage>>> ranked;
  for (auto& [token, group] : groups) {
    // Sorted best first so the loop sums the top three ranks; the score is their negated sum,
    // making higher better: ranks -4, -3, -2 give a score of 9.
    std::ranges::sort(group, {}, &store::Passage::rank);  // lower is better
    double score = 0;
    for (std::size_t i = 0; i < std::min(group.size(), kSentencesRankedPerMeeting); ++i) {
      score -= group[i].rank;
    }
    // The best quotes are chosen by rank, then reordered by time so they read in the order spoken.
    if (group.size() > kQuotesPerMeeting) group.resize(kQuotesPerMeeting);
    std::ranges::sort(group, {}, &store::Passage::start_ms);
    ranked.emplace_back(score, std::move(group));
  }
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::vector<store::Passage>> best;
  for (auto& [score, group] : ranked) {
    if (best.size() == kMeetingsShown) break;
    // The first meeting is always kept; after it the list ends at the first score under 35% of the
    // best, e.g. under 3.15 when the best is 9.
    if (!best.empty() && score < ranked.front().first * kShownShareOfBest) break;
    best.push_back(std::move(group));
  }
  return best;
}

// Relies on iso_time starting with YYYY-MM-DD; stoi on the day drops a leading zero, so day "05"
// prints as "5".
std::string date_text(std::int64_t epoch_seconds) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string iso = library::iso_time(epoch_seconds);  // 2026-06-15T…
  const int month = std::stoi(iso.substr(5, 2));
  return std::string(kMonths[month - 1]) + " " + std::to_string(std::stoi(iso.substr(8, 2))) +
         ", " + iso.substr(0, 4);
}

// Markdown that a quote cannot break out of: no new block, no link, no
// markup of its own.
std::string inline_text(std::string_view text) {
  // Line breaks become spaces so a quote stays on its single "> " line, and each Markdown-active
  // character gets a backslash.
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    if (std::string_view("\\`*_[]<>#|~!").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Pieces of an answer as a model would send them: a few words at a time.
std::vector<std::string> pieces_of(const std::string& text) {
  // Cuts after every sixth space or newline, so each piece ends with its separator and the pieces
  // concatenate back to `text`; an empty text gives no pieces.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  int words = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\n') ++words;
    if (words == 6 || i + 1 == text.size()) {
      pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
      words = 0;
    }
  }
  return pieces;
}

// A "file" scope is named "one meeting" and gets its token appended; an empty timezone is given to
// the model as UTC.
std::string system_prompt(const RunRequest& request, std::int64_t now) {
  std::string scope = request.chat.scope.type;
  if (scope == "file") scope = "one meeting";
  return "You answer questions about the user's meetings (recordings with transcripts). "
         "The meetings you may use are those of this chat's scope (" +
         scope +
         "); find them with list_files and read their transcripts with read_files. Base every "
         "statement on what the transcripts say, quote the words that support it, and name the "
         "meeting and the time of each quote. Say so plainly when the meetings do not tell. "
         "Answer in the language of the question, in Markdown. It is now " +
         library::iso_time(now) + "; the user's time zone is " +
         (request.timezone.empty() ? std::string("UTC") : request.timezone) + "." +
         (request.chat.scope.type == "file"
              ? " The meeting of this chat is " + request.chat.scope.token + "."
              : std::string());
}

// The conversation so far as the model reads it. Calls whose results were
// never stored (a run that broke off) are left out, as the service would
// refuse them.
std::vector<llm::Message> history(const std::vector<Json>& stored) {
  // First pass: ids of calls that have a stored result.
  std::set<std::string> answered;
  for (const auto& message : stored) {
    if (message.value("type", "") == "tool_call_result") {
      answered.insert(message.value("tool_call_id", ""));
    }
  }
  std::vector<llm::Message> messages;
  for (const auto& message : stored) {
    const std::string type = message.value("type", "");
    if (type == "user_msg") {
      messages.push_back(llm::Message::user(message.value("content", "")));
    } else if (type == "assistant_msg") {
      std::vector<llm::ToolCall> calls;
      for (const auto& call : message.value("tool_calls", Json::array())) {
        // Non-object entries and calls without a stored result are dropped.
        if (!call.is_object() || !answered.contains(call.value("id", ""))) continue;
        calls.push_back(llm::ToolCall{call.value("id", ""), call.value("name", ""),
                                      call.value("arguments", "{}")});
      }
      const std::string content = message.value("content", "");
      // An assistant message left with neither text nor answered calls is skipped entirely.
      if (content.empty() && calls.empty()) continue;
      messages.push_back(llm::Message::assistant(content, std::move(calls)));
    } else if (type == "tool_call_result") {
      // The model reads model_output, not the output the client sees.
      messages.push_back(llm::Message::tool_result(message.value("tool_call_id", ""),
                                                   message.value("model_output", "")));
    }
  }
  return messages;
}

}  // namespace

// Frames one server-sent event; the blank line ends it, and the replace handler keeps invalid
// UTF-8 from throwing during dump.
std::string event_text(std::string_view event, const nlohmann::json& data) {
  // dump() escapes line breaks, so the data is one line.
  return "event: " + std::string(event) +
         "\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

// Only the passages decide the answer; by_meeting picks and orders the meetings.
std::string quoted_answer(std::string_view question, const std::vector<store::Passage>& passages) {
  (void)question;
  const auto meetings = by_meeting(passages);
  if (meetings.empty()) {
    return "I could not find anything about that in the meetings of this chat. Try other words, "
           "or ask about a single meeting from its page.";
  }
  std::string answer = meetings.size() == 1 ? "Here is what was said about it:\n"
                                            : "Here is what was said about it, best match first:\n";
  for (const auto& group : meetings) {
    const store::ChatFile& file = group.front().file;
    const std::string title = file.title.empty() ? std::string("Untitled meeting") : file.title;
    // Title and date head each meeting; a missing title shows as "Untitled meeting".
    answer += "\n**" + inline_text(title) + "** · " + date_text(file.when()) + "\n\n";
    for (const auto& passage : group) {
      const std::string at = clock_text(passage.start_ms);
      // The link's t is start_ms / 1000, truncated to whole seconds.
      answer += "> " + inline_text(passage.text) + "\n> — " + inline_text(passage.speaker) +
                " at [" + at + "](/file/" + file.token +
                "?view=transcript&t=" + std::to_string(passage.start_ms / 1000) + ")\n\n";
    }
  }
  return answer;
}

// Splits on spaces, tabs and line breaks, skipping empty words; take stops at 8 words, or sets
// words to the cap once the next word would pass 120 bytes so every later word is dropped.
// Example: "what did we decide on pricing?" gives "What did we decide on pricing".
std::string title_from_question(std::string_view question) {
  std::string title;
  std::size_t words = 0;
  std::string word;
  const auto take = [&] {
    // word.clear() returns void, so these returns just end the lambda.
    if (word.empty() || words == kMaxTitleWords) return word.clear();
    if (title.size() + word.size() + 1 > kMaxTitleBytes) {
      words = kMaxTitleWords;
      return word.clear();
    }
    if (!title.empty()) title += ' ';
    title += word;
    ++words;
    word.clear();
  };
  for (char c : question) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      take();
    } else {
      word += c;
    }
  }
  take();
  // Trailing sentence marks are removed, then an ASCII lowercase first letter is capitalised.
  while (!title.empty() &&
         std::string_view("?.!,;:").find(title.back()) != std::string_view::npos) {
    title.pop_back();
  }
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = char(title[0] - 'a' + 'A');
  return title;
}

// The model's reply goes through title_from_question for the same caps and trailing marks, then
// loses its double quotes; a null model, a failed call or an empty result falls back to the
// question's own words.
std::string Assistant::title(std::string_view question) const {
  if (model_ != nullptr) {
    auto request = llm::Request::of(
        {llm::Message::system("Write a title of at most six words for a chat that begins with the "
                              "question below, in its language. Answer with the title only, "
                              "without quotation marks or a final full stop."),
         llm::Message::user(std::string(question))});
    request.max_tokens = 32;
    auto reply = model_->complete(request);
    if (reply) {
      std::string text = title_from_question(reply->content);
      std::erase(text, '"');
      if (!text.empty()) return text;
    } else {
      log_.warn("chat.title", {{"detail", reply.error()}});
    }
  }
  return title_from_question(question);
}

void Assistant::run(const RunRequest& request, const Emit& emit) const {
  if (model_ != nullptr) return run_model(request, emit);
  run_local(request, emit);
}

// Order matters: the call message is stored before the tool runs, and the tool result is stored
// before the answer starts, so a reload shows what was read even if the client leaves midway.
void Assistant::run_local(const RunRequest& request, const Emit& emit) const {
  const auto now = [&] { return clock_ms_() / 1000; };
  // Stores an error_msg, ignoring whether that store succeeds, then emits "error" tied to
  // message_id, which is empty when no message was under way.
  const auto failed = [&](const std::string& message_id, std::string_view detail) {
    log_.error("chat.run", {{"detail", detail}});
    const Json error = {{"id", new_id("err_")},
                        {"type", "error_msg"},
                        {"code", "internal_error"},
                        {"message", "Could not complete the response"}};
    (void)chats_.put_message(request.chat.id, error, now());
    emit("error", {{"message_id", message_id},
                   {"code", "internal_error"},
                   {"message", "Could not complete the response"}});
  };
  const Tools tools(chats_, request.caller, request.chat.scope, now());
  // Searches at most kPassagesSearched passages; a store error ends the run before any message
  // starts.
  auto found = chats_.search(request.caller, request.chat.scope, question_terms(request.question),
                             kPassagesSearched);
  if (!found) return failed("", found.error());
  std::vector<std::string> tokens;
  // Tokens of the meetings that quoted_answer would show.
  for (const auto& group : by_meeting(*found)) tokens.push_back(group.front().file.token);

  // The search as a tool call, so the page shows what was read.
  Json asked = assistant_message(new_id("msg_"));
  if (!emit("message_start", {{"message", asked}})) return;
  // With no matching meeting the call is list_files with empty arguments; otherwise read_files
  // with those tokens and the question.
  llm::ToolCall call{new_id("call_"), std::string(tokens.empty() ? kListFiles : kReadFiles), ""};
  call.arguments = tokens.empty()
                       ? Json::object().dump()
                       : Json{{"file_tokens", tokens}, {"query", request.question}}.dump();
  if (!emit("tool_call_delta", {{"message_id", asked["id"]},
                                {"tool_call_id", call.id},
                                {"name_delta", call.name},
                                {"arguments_delta", call.arguments}})) {
    return;
  }
  asked["tool_calls"].push_back(tool_call_json(call));
  if (auto put = chats_.put_message(request.chat.id, asked, now()); !put) {
    return failed(asked["id"], put.error());
  }
  if (!emit("message_done", {{"message", asked}})) return;

  // The tool really runs, with the same scope and caller, so its output decides what may be
  // quoted.
  auto outcome = tools.call(call.name, call.arguments);
  if (!outcome) return failed("", outcome.error());
  const Json result = result_message(new_id("res_"), call, *outcome);
  if (auto put = chats_.put_message(request.chat.id, result, now()); !put) {
    return failed("", put.error());
  }
  if (!emit("tool_result", {{"message", for_client(result)}})) return;

  // Quote only what the tool could read: the scope is checked again there.
  std::set<std::string> readable;
  // The tokens the tool returned under client_data.files.
  for (const auto& file : outcome->output["client_data"]["files"]) {
    readable.insert(file.value("token", ""));
  }
  std::vector<store::Passage> quoted;
  // Passages of meetings the tool did not return are dropped; by_meeting then regroups the rest
  // inside quoted_answer.
  for (const auto& passage : *found) {
    if (readable.contains(passage.file.token)) quoted.push_back(passage);
  }
  Json answer = assistant_message(new_id("msg_"));
  if (!emit("message_start", {{"message", answer}})) return;
  const std::string text = quoted_answer(request.question, quoted);
  std::string sent;
  for (const auto& piece : pieces_of(text)) {
    sent += piece;
    if (!emit("assistant_delta", {{"message_id", answer["id"]},
                                  {"content_delta", piece},
                                  {"reasoning_content_delta", ""}})) {
      // Keep what the client already saw.
      answer["content"] = sent;
      (void)chats_.put_message(request.chat.id, answer, now());
      return;
    }
  }
  answer["content"] = text;
  if (auto put = chats_.put_message(request.chat.id, answer, now()); !put) {
    return failed(answer["id"], put.error());
  }
  if (!emit("message_done", {{"message", answer}})) return;
  // One tool round plus the answer, so always 2.
  emit("flow_done", {{"request_token", new_id("req_")}, {"rounds", 2}});
}

void Assistant::run_model(const RunRequest& request, const Emit& emit) const {
  const auto now = [&] { return clock_ms_() / 1000; };
  const Tools tools(chats_, request.caller, request.chat.scope, now());
  // Sticky: after the first failed emit no further event is sent, and later sends return false.
  bool gone = false;
  const auto send = [&](std::string_view event, const Json& data) {
    if (!gone && !emit(event, data)) gone = true;
    return !gone;
  };
  const auto fail = [&](const std::string& message_id, std::string_view code,
                        std::string_view message, std::string_view detail) {
    log_.error("chat.run", {{"detail", detail}});
    const Json error = {
        {"id", new_id("err_")}, {"type", "error_msg"}, {"code", code}, {"message", message}};
    (void)chats_.put_message(request.chat.id, error, now());
    send("error", {{"message_id", message_id}, {"code", code}, {"message", message}});
  };
  for (int round = 1; round <= kMaxRounds; ++round) {
    // Reread every round, so the results stored in the previous round are in the model's history.
    auto stored = chats_.messages(request.chat.id);
    if (!stored)
      return fail("", "internal_error", "Could not complete the response", stored.error());
    llm::Request ask;
    ask.messages.push_back(llm::Message::system(system_prompt(request, now())));
    for (auto& message : history(*stored)) ask.messages.push_back(std::move(message));
    // The last round must answer with what it has.
    if (round < kMaxRounds) ask.tools = Tools::definitions();
    // Lets the model client ask whether the listener is still there; the empty event name makes
    // the routes' emitter write nothing but an empty chunk.
    ask.keep_going = [&] { return send("", Json()); };

    Json message = assistant_message(new_id("msg_"));
    const std::string id = message["id"];
    if (!send("message_start", {{"message", message}})) return;
    std::string written;
    // Streams text and tool-call pieces as they arrive; the text is kept in `written` for the case
    // where the run stops early.
    auto reply = model_->stream(ask, [&](const llm::Delta& delta) {
      if (!delta.text.empty()) {
        written += delta.text;
        send("assistant_delta",
             {{"message_id", id}, {"content_delta", delta.text}, {"reasoning_content_delta", ""}});
      }
      if (delta.tool_call) {
        send("tool_call_delta", {{"message_id", id},
                                 {"tool_call_id", delta.tool_call->id},
                                 {"name_delta", delta.tool_call->name},
                                 {"arguments_delta", delta.tool_call->arguments}});
      }
    });
    // Client gone: the partial text is stored only if there is some, and no error event is sent.
    if (gone) {
      message["content"] = written;
      if (!written.empty()) (void)chats_.put_message(request.chat.id, message, now());
      return;
    }
    if (!reply) {
      message["content"] = written;
      if (!written.empty()) (void)chats_.put_message(request.chat.id, message, now());
      return fail(id, "model_error", "The assistant could not answer. Please try again.",
                  reply.error());
    }
    // The finished message takes the reply's content and calls, not the streamed pieces.
    message["content"] = reply->content;
    for (const auto& call : reply->tool_calls)
      message["tool_calls"].push_back(tool_call_json(call));
    if (auto put = chats_.put_message(request.chat.id, message, now()); !put) {
      return fail(id, "internal_error", "Could not complete the response", put.error());
    }
    if (!send("message_done", {{"message", message}})) return;
    // No tool calls means the model has answered; `round` reports how many rounds it took.
    if (reply->tool_calls.empty()) {
      send("flow_done", {{"request_token", new_id("req_")}, {"rounds", round}});
      return;
    }
    // Each call runs in order and its result is stored before the next round reads the history;
    // any failure ends the run.
    for (const auto& call : reply->tool_calls) {
      auto outcome = tools.call(call.name, call.arguments);
      if (!outcome) {
        return fail("", "internal_error", "Could not complete the response", outcome.error());
      }
      const Json result = result_message(new_id("res_"), call, *outcome);
      if (auto put = chats_.put_message(request.chat.id, result, now()); !put) {
        return fail("", "internal_error", "Could not complete the response", put.error());
      }
      if (!send("tool_result", {{"message", for_client(result)}})) return;
    }
  }
  // Reached only when the last round, offered no tools, still returned tool calls.
  send("flow_done", {{"request_token", new_id("req_")}, {"rounds", kMaxRounds}});
}

}  // namespace skivra::server::api::chat
