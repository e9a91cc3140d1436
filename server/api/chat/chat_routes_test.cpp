#include "api/chat/chat_routes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>

#include "api/codes.hpp"
#include "llm/openai_client.hpp"
#include "store/chats.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/meetings.hpp"
#include "testing/accounts.hpp"
#include "testing/chat_service.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::chat {
namespace {

using namespace std::chrono_literals;
using testing::Account;
using testing::ChatAnswer;
using testing::ChatRequest;
using testing::ChatStandIn;
using testing::headers_of;
using testing::Json;
using testing::Reply;
using testing::TestServer;

// One parsed server-sent event; `data` stays null when its block has no data line.
struct Event {
  std::string name;
  Json data;
};

// The server writes one data line per event.
std::vector<Event> events_of(const std::string& body) {
  std::vector<Event> events;
  std::size_t at = 0;
  // Blocks end at a blank line ("\n\n"); text after the last blank line is dropped, so "event:
  // a\ndata: {}\n\nevent: b" yields only the event named "a".
  while (true) {
    const auto end = body.find("\n\n", at);
    if (end == std::string::npos) break;
    const std::string block = body.substr(at, end - at);
    at = end + 2;
    Event event;
    std::size_t line_start = 0;
    while (line_start < block.size()) {
      auto line_end = block.find('\n', line_start);
      if (line_end == std::string::npos) line_end = block.size();
      const std::string line = block.substr(line_start, line_end - line_start);
      // 7 and 6 are the lengths of the "event: " and "data: " prefixes; with several data lines
      // only the last one is kept, and text that is not JSON makes `Json::parse` throw.
      if (line.starts_with("event: ")) event.name = line.substr(7);
      if (line.starts_with("data: ")) event.data = Json::parse(line.substr(6));
      // A last line without a newline ends at `block.size()`, so this step moves past the end and
      // the loop stops.
      line_start = line_end + 1;
    }
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<std::string> names_of(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event.name);
  return names;
}

// The `type` of each stored message, in order, so whole conversations can be compared as one
// vector.
std::vector<std::string> message_types(const Json& messages) {
  std::vector<std::string> types;
  for (const auto& message : messages) types.push_back(message["type"]);
  return types;
}

std::unique_ptr<llm::Client> stand_in_client(const ChatStandIn& service) {
  llm::ClientSettings settings;
  settings.url = service.url();
  settings.model = "stand-in";
  settings.stall_timeout = 5s;
  settings.ask_usage = false;
  auto client = llm::OpenAiClient::create(std::move(settings));
  EXPECT_TRUE(client) << client.error();
  return std::make_unique<llm::OpenAiClient>(std::move(*client));
}

// Each test gets its own server and data directory; `server_` and `db_` stay null until `start`
// runs.
class ChatRoutes : public ::testing::Test {
 protected:
  // The server answers with `model`, or locally without one.
  void start(std::shared_ptr<const llm::Client> model = nullptr) {
    TestServer::Config config;
    // The lambda holds its own copy of the shared pointer, so the model lives as long as the
    // server's config, and the empty `expected` reports that the area was added.
    config.areas.push_back([model](const Options&, http::Router& router, Services& services) {
      add_routes(router, services, model);
      return std::expected<void, std::string>();
    });
    server_ = std::make_unique<TestServer>(std::move(config));
    // Opens the database file the server itself uses, so accounts and meetings written here are
    // what the routes read.
    auto opened = store::Database::open(server_->data_dir() / "skivra.db", 1);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }

  Account account(const std::string& email) {
    return testing::signed_in_account(*server_, *db_, email);
  }

  store::Meeting meeting(const Account& owner, const std::string& title, std::int64_t at,
                         const std::vector<std::string>& sentences) {
    // Sentences are 4 s long and start 60 s apart, all spoken by "Speaker 1": the second one
    // starts at 60000 ms, which is why the budget answer links with `t=60`.
    auto made = store::Meetings(*db_).create(owner.caller, {.title = title}, at);
    EXPECT_TRUE(made) << made.error();
    std::vector<store::Sentence> transcript;
    std::int64_t start = 0;
    for (const auto& text : sentences) {
      transcript.push_back({start, start + 4000, "Speaker 1", text});
      start += 60000;
    }
    auto saved =
        store::Meetings(*db_).replace_transcript(owner.caller, made->token, transcript, at);
    EXPECT_TRUE(saved) << saved.error();
    return *made;
  }

  Reply post(const std::string& target, const Json& body, const Account& who) const {
    return server_->client().post(target, body, headers_of(who));
  }
  Reply get(const std::string& target, const Account& who) const {
    return server_->client().get(target, headers_of(who));
  }

  // A new chat about `scope`; its token and the stored question's id.
  std::pair<std::string, std::string> create(const Account& who, const Json& scope,
                                             const std::string& question) {
    // Code 0 in the reply is success; the model name and timezone are fixed so only the scope and
    // question vary between tests.
    const Reply reply = post("/api/workspace-chat/create",
                             {{"content", question},
                              {"chat_model", "instant"},
                              {"scope", scope},
                              {"timezone", "Europe/Berlin"}},
                             who);
    EXPECT_EQ(reply.code(), 0) << reply.body;
    const Json data = reply.json()["data"];
    // `value` falls back to empty strings, so a failed create yields empty tokens and later checks
    // fail instead of this line throwing.
    return {data.value("chat_token", ""), data.value("user_message_id", "")};
  }

  std::vector<Event> run(const Account& who, const std::string& chat, const Json& question) {
    Json body = {{"chat_token", chat}, {"chat_model", "instant"}, {"timezone", "UTC"}};
    // The caller's fields, either `user_message_id` for the stored question or `content` for a new
    // one, are merged into the fixed body.
    body.update(question);
    const Reply reply = post("/api/workspace-chat/process-flow", body, who);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    // `find` returning 0 means the content type starts with text/event-stream, with parameters
    // allowed after it.
    EXPECT_EQ(reply.header("Content-Type").value_or("").find("text/event-stream"), 0u);
    return events_of(reply.body);
  }

  Json detail(const Account& who, const std::string& chat) {
    const Reply reply = get("/api/workspace-chat/detail?chat_token=" + chat, who);
    EXPECT_EQ(reply.code(), 0) << reply.body;
    return reply.json()["data"];
  }

  std::unique_ptr<TestServer> server_;
  std::unique_ptr<store::Database> db_;
};

TEST_F(ChatRoutes, LocalAnswerQuotesTheRightMeetingThroughAToolCall) {
  start();
  const Account ana = account("ana@example.com");
  const auto budget = meeting(ana, "Q3 budget review", server_->now() - 3600,
                              {"Welcome everyone.",
                               "We decided to cut the travel budget by ten "
                               "percent for the next quarter.",
                               "Thanks, see you next week."});
  meeting(ana, "Hiring sync", server_->now() - 7200,
          {"We need two more engineers.", "The offer letters go out on Friday."});
  const auto [chat, question] =
      create(ana, {{"type", "my_space"}}, "what did we decide about the budget?");

  const auto events = run(ana, chat, {{"user_message_id", question}});
  auto names = names_of(events);
  // The answer's deltas, however many, between its start and its end.
  std::erase(names, "assistant_delta");
  // Two assistant messages: the first only streams a tool call and ends, the tool's result
  // follows, and the second carries the answer before the run ends.
  EXPECT_EQ(names, (std::vector<std::string>{"message_start", "tool_call_delta", "message_done",
                                             "tool_result", "message_start", "message_done",
                                             "flow_done"}));
  // These indexes refer to the unfiltered events, so they hold only because the first message
  // streams no `assistant_delta`.
  const Json result = events[3].data["message"];
  EXPECT_EQ(result["type"], "tool_call_result");
  EXPECT_EQ(result["tool_call_id"], events[2].data["message"]["tool_calls"][0]["id"]);
  EXPECT_EQ(result["output"]["status"], "success");
  EXPECT_EQ(result["output"]["client_data"]["files"][0]["token"], budget.token);
  // What the client receives of a tool result leaves out the text that was handed to the model.
  EXPECT_FALSE(result.contains("model_output"));

  std::string streamed;
  for (const auto& event : events) {
    if (event.name == "assistant_delta") streamed += event.data["content_delta"].get<std::string>();
  }
  ASSERT_EQ(events.back().name, "flow_done");
  // The final `message_done`, just before `flow_done`, carries the whole answer, which must equal
  // the concatenated deltas.
  const std::string answer = events[events.size() - 2].data["message"]["content"];
  EXPECT_EQ(streamed, answer);
  EXPECT_NE(answer.find("Q3 budget review"), std::string::npos) << answer;
  EXPECT_NE(answer.find("cut the travel budget"), std::string::npos) << answer;
  EXPECT_NE(answer.find("(/file/" + budget.token + "?view=transcript&t=60)"), std::string::npos)
      << answer;
  // The hiring meeting shares the scope but has nothing on the budget, so the answer must not
  // quote it.
  EXPECT_EQ(answer.find("Hiring"), std::string::npos) << answer;

  // A reload shows the whole conversation, without what the model read.
  const Json stored = detail(ana, chat);
  // The assistant message holding the tool call is stored too, so a reload replays all four steps.
  EXPECT_EQ(
      message_types(stored["messages"]),
      (std::vector<std::string>{"user_msg", "assistant_msg", "tool_call_result", "assistant_msg"}));
  EXPECT_EQ(stored["messages"][3]["content"], answer);
  EXPECT_FALSE(stored["messages"][2].contains("model_output"));
  EXPECT_EQ(stored["scope"]["type"], "my_space");
}

TEST_F(ChatRoutes, ChatsAndScopesOfOthersAreRefused) {
  start();
  const Account ana = account("ana@example.com");
  const Account bo = account("bo@example.com");  // another workspace
  const Account cy = testing::workspace_member(*server_, *db_, "cy@example.com", ana);
  auto bo_folder = store::Folders(*db_).create(bo.caller, {std::string(store::kWorkspaceScope), ""},
                                               "Bo's shared", "{}", server_->now());
  ASSERT_TRUE(bo_folder) << bo_folder.error();
  auto cy_private = store::Folders(*db_).create(cy.caller, {std::string(store::kMyScope), ""},
                                                "Cy's own", "{}", server_->now());
  ASSERT_TRUE(cy_private) << cy_private.error();
  const auto bo_meeting = meeting(bo, "Bo's plans", server_->now(), {"Secret budget numbers."});

  // A folder and a meeting of another workspace, another member's private folder and an unknown
  // teamspace all get the same code, so the reply does not reveal which of them exists.
  const Json refused_scopes[] = {
      {{"type", "folder"}, {"folder_token", bo_folder->token}},
      {{"type", "folder"}, {"folder_token", cy_private->token}},
      {{"type", "file"}, {"file_token", bo_meeting.token}},
      {{"type", "teamspace"}, {"teamspace_token", "nope"}},
  };
  for (const auto& scope : refused_scopes) {
    SCOPED_TRACE(scope.dump());
    const Reply reply =
        post("/api/workspace-chat/create",
             {{"content", "budget?"}, {"chat_model", "instant"}, {"scope", scope}}, ana);
    EXPECT_EQ(reply.code(), kItemUnavailable) << reply.body;
  }
  const Reply malformed = post("/api/workspace-chat/create",
                               {{"content", "budget?"}, {"scope", {{"type", "galaxy"}}}}, ana);
  // An unknown scope type is a malformed request rather than an unavailable item.
  EXPECT_EQ(malformed.code(), kInvalidArgument) << malformed.body;

  // Another member of the workspace cannot open, run or rename Ana's chat.
  const auto [chat, question] = create(ana, {{"type", "shared_space"}}, "budget?");
  EXPECT_EQ(get("/api/workspace-chat/detail?chat_token=" + chat, cy).code(), kItemUnavailable);
  EXPECT_EQ(
      post("/api/workspace-chat/title/update", {{"chat_token", chat}, {"title", "x"}}, cy).code(),
      kItemUnavailable);
  const Reply foreign_run = post("/api/workspace-chat/process-flow",
                                 {{"chat_token", chat}, {"user_message_id", question}}, cy);
  // The streaming route refuses with an HTTP status instead of a JSON code.
  EXPECT_EQ(foreign_run.status, 404u);
  // Asking for the latest chat of a meeting in another workspace gets its own code, distinct from
  // the create refusals.
  EXPECT_EQ(get("/api/workspace-chat/latest?file_token=" + bo_meeting.token, ana).code(),
            kNoMeetingAccess);
  // Nothing of Bo's workspace is quoted in Ana's shared space.
  const auto events = run(ana, chat, {{"user_message_id", question}});
  // The data of every event is scanned, tool results included, for the text of Bo's meeting.
  for (const auto& event : events) {
    EXPECT_EQ(event.data.dump().find("Secret"), std::string::npos) << event.data.dump();
  }
}

TEST_F(ChatRoutes, TheModelsToolCallsAreRunWithinTheScopeAndAnswered) {
  const std::string foreign_text = "Bo's secret budget is nine million.";
  std::string foreign_token;
  std::string budget_token;
  // The lambda reads both tokens by reference; they are filled in before any run, and it only runs
  // when the server makes a request. The first request is answered with a list call limited to the
  // last seven days and a read of one own and one foreign meeting; every later request gets plain
  // text.
  ChatStandIn service([&](const ChatRequest&, std::size_t before) {
    if (before == 0) {
      return testing::tool_call_stream(
          {{"list_files", R"({"time_filter":{"kind":"relative","start":"now-7d","end":"now"}})"},
           {"read_files", Json{{"file_tokens", {budget_token, foreign_token}}}.dump()}});
    }
    return testing::text_stream("The travel budget was cut.");
  });
  start(stand_in_client(service));
  const Account ana = account("ana@example.com");
  const Account bo = account("bo@example.com");
  foreign_token = meeting(bo, "Bo's plans", server_->now(), {foreign_text}).token;
  budget_token =
      meeting(ana, "Budget review", server_->now() - 3 * 86400, {"We cut the travel budget."})
          .token;
  // Ten days back lies outside the `now-7d` filter, so this meeting must neither be listed nor
  // read.
  meeting(ana, "Old kickoff", server_->now() - 10 * 86400, {"Kickoff of the project."});
  const auto [chat, question] = create(ana, {{"type", "my_space"}}, "what about the budget?");

  const auto events = run(ana, chat, {{"user_message_id", question}});
  // Both tool calls stream within the first message, and their two results arrive in the same
  // order before the second round.
  EXPECT_EQ(names_of(events),
            (std::vector<std::string>{"message_start", "tool_call_delta", "tool_call_delta",
                                      "message_done", "tool_result", "tool_result", "message_start",
                                      "assistant_delta", "message_done", "flow_done"}));
  // Listing within the last seven days finds only the recent meeting.
  const Json listed = events[4].data["message"]["output"];
  ASSERT_EQ(listed["client_data"]["files"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["client_data"]["files"][0]["token"], budget_token);
  // Reading another workspace's meeting is an error of the call, not its content.
  const Json read = events[5].data["message"]["output"];
  // "partial" means one meeting was read and one error was reported.
  EXPECT_EQ(read["status"], "partial");
  ASSERT_EQ(read["client_data"]["files"].size(), 1u);
  EXPECT_EQ(read["errors"][0]["file_token"], foreign_token);
  // Two model requests were made: the one that asked for tools and the one that answered.
  EXPECT_EQ(events[9].data["rounds"], 2);

  const auto received = service.received();
  ASSERT_EQ(received.size(), 2u);
  // Both tools are offered in the first request.
  EXPECT_EQ(received[0].body["tools"].size(), 2u);
  // Tool messages in the second request hold exactly the text the model read, so they show what
  // crossed the scope boundary.
  const Json second = received[1].body["messages"];
  std::string tool_texts;
  for (const auto& message : second) {
    if (message["role"] == "tool") tool_texts += message["content"].get<std::string>();
  }
  EXPECT_NE(tool_texts.find("We cut the travel budget."), std::string::npos) << tool_texts;
  EXPECT_EQ(tool_texts.find("nine million"), std::string::npos) << tool_texts;
  EXPECT_EQ(tool_texts.find("Kickoff"), std::string::npos) << tool_texts;

  const Json stored = detail(ana, chat);
  EXPECT_EQ(message_types(stored["messages"]),
            (std::vector<std::string>{"user_msg", "assistant_msg", "tool_call_result",
                                      "tool_call_result", "assistant_msg"}));
  EXPECT_EQ(stored["messages"][4]["content"], "The travel budget was cut.");
}

TEST_F(ChatRoutes, AModelFailureEndsTheRunWithAnErrorEvent) {
  ChatStandIn service(
      [](const ChatRequest&, std::size_t) { return testing::error_answer(400, "bad request"); });
  start(stand_in_client(service));
  const Account ana = account("ana@example.com");
  const auto [chat, question] = create(ana, {{"type", "my_space"}}, "budget?");
  const auto events = run(ana, chat, {{"user_message_id", question}});
  EXPECT_EQ(names_of(events), (std::vector<std::string>{"message_start", "error"}));
  // The error event names the message that `message_start` opened, and the error is stored in its
  // place.
  EXPECT_EQ(events[1].data["message_id"], events[0].data["message"]["id"]);
  EXPECT_EQ(events[1].data["code"], "model_error");
  EXPECT_EQ(message_types(detail(ana, chat)["messages"]),
            (std::vector<std::string>{"user_msg", "error_msg"}));
}

TEST_F(ChatRoutes, AClientThatHangsUpStopsTheRun) {
  // A slow first answer that would go on to call a tool.
  ChatStandIn service([](const ChatRequest&, std::size_t before) {
    if (before > 0) return testing::text_stream("too late");
    std::vector<ChatAnswer::Piece> pieces;
    for (int i = 0; i < 20; ++i) {
      const Json delta{{"choices", {{{"index", 0}, {"delta", {{"content", "word "}}}}}}};
      pieces.push_back({.bytes = "data: " + delta.dump() + "\n\n", .pause = 100ms});
    }
    auto calls = testing::tool_call_stream({{"list_files", "{}"}});
    pieces.push_back(calls.pieces.front());
    return testing::event_stream(std::move(pieces));
  });
  start(stand_in_client(service));
  const Account ana = account("ana@example.com");
  const auto [chat, question] = create(ana, {{"type", "my_space"}}, "budget?");

  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  // A raw socket is used because the test client waits for the whole reply, whereas this test has
  // to drop the connection halfway through.
  socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  const std::string request =
      testing::raw_post(ana, "/api/workspace-chat/process-flow",
                        Json{{"chat_token", chat}, {"user_message_id", question}}.dump());
  asio::write(socket, asio::buffer(request));
  // Read until the first words of the answer have come, then hang up.
  std::string seen;
  char buffer[4096];
  // The stream is read only until the first answer word arrives.
  while (seen.find("assistant_delta") == std::string::npos) {
    const std::size_t n = socket.read_some(asio::buffer(buffer));
    seen.append(buffer, n);
  }
  socket.close();

  // The run ends long before the model would have finished and called a tool.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(service.received().size(), 1u);
  const auto types = message_types(detail(ana, chat)["messages"]);
  EXPECT_EQ(std::ranges::count(types, "tool_call_result"), 0);
}

TEST_F(ChatRoutes, TitlesRecentsAndTheLatestChatOfAFile) {
  start();
  const Account ana = account("ana@example.com");
  const auto budget = meeting(ana, "Budget review", server_->now(), {"We cut the budget."});
  const auto [first, q1] = create(ana, {{"type", "my_space"}}, "what did we decide?");
  // Moving the clock apart between creates gives each chat a distinct time, so the order of
  // recents is fixed.
  server_->advance(10);
  const auto [file_chat, q2] =
      create(ana, {{"type", "file"}, {"file_token", budget.token}}, "summarise the budget");

  server_->advance(10);
  // The title route streams a single event; the title drops the question mark and begins with a
  // capital.
  const Reply titled = post("/api/workspace-chat/title",
                            {{"chat_token", first}, {"content", "what did we decide?"}}, ana);
  const auto title_events = events_of(titled.body);
  ASSERT_EQ(title_events.size(), 1u) << titled.body;
  EXPECT_EQ(title_events[0].data["title"], "What did we decide");
  EXPECT_EQ(detail(ana, first)["title"], "What did we decide");

  // A 256-character title is refused, and the chat keeps its generated title.
  EXPECT_EQ(post("/api/workspace-chat/title/update",
                 {{"chat_token", first}, {"title", std::string(256, 'x')}}, ana)
                .code(),
            kInvalidArgument);
  const Reply renamed =
      post("/api/workspace-chat/title/update", {{"chat_token", first}, {"title", "Budget"}}, ana);
  EXPECT_EQ(renamed.json()["data"]["title"], "Budget");

  const Json recent = get("/api/workspace-chat/recent?limit=20", ana).json()["data"];
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0]["chat_token"], first);  // renamed last
  EXPECT_EQ(recent[1]["chat_token"], file_chat);

  // The chat scoped to this meeting is returned together with its messages, starting with its
  // question.
  const Json latest = get("/api/workspace-chat/latest?file_token=" + budget.token, ana).json();
  EXPECT_EQ(latest["data"]["chat_token"], file_chat);
  EXPECT_EQ(latest["data"]["messages"][0]["content"], "summarise the budget");
  EXPECT_EQ(detail(ana, file_chat)["scope"]["file_data"]["title"], "Budget review");

  // A follow-up question sent as content is stored before it is answered.
  const auto events = run(ana, file_chat, {{"content", "and the travel budget?"}});
  // The reload shows the follow-up as the second stored message, after the first question.
  EXPECT_EQ(events.back().name, "flow_done");
  EXPECT_EQ(detail(ana, file_chat)["messages"][1]["content"], "and the travel budget?");
}

}  // namespace
}  // namespace skivra::server::api::chat
