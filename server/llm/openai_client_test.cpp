/*
 * Drives OpenAiClient against a local chat service from the testing helpers, which records each
 * request and plays scripted answers. The tests cover the request body and headers, endpoint
 * paths, stream assembly across awkward cuts, retry and give-up rules, stalls, broken streams, an
 * unreachable service and refused settings. A last test reports the figures of a map-reduce pass
 * over a long transcript. The fixture writes an owner-only key file for each test and gives every
 * client a wait function that records back-offs instead of sleeping, so retry timings are checked
 * exactly and the tests run fast.
 */
#include "llm/openai_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>

#include "llm/chunks.hpp"
#include "llm/errors.hpp"
#include "llm/prompts.hpp"
#include "llm/tokens.hpp"
#include "testing/chat_service.hpp"

namespace skivra::server::llm {
namespace {

using namespace std::chrono_literals;
using testing::ChatAnswer;
using testing::ChatRequest;
using testing::ChatStandIn;
using testing::error_answer;
using testing::event_stream;
using testing::text_stream;
using Json = nlohmann::json;

// Written to the key file; the tests check that it reaches the Authorization header and never
// appears in an error text.
constexpr const char* kKey = "sk-stand-in-key-0123456789";

// Formats one server-sent event: a data line and the blank line that ends it.
std::string event(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }
Json content_chunk(const std::string& text) {
  // One streamed chunk carrying a piece of the answer's text.
  return {{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
}
Json finish_chunk(const std::string& reason) {
  // The closing chunk: an empty delta carrying the finish reason.
  return {{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", reason}}}}};
}

class OpenAiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps concurrent test runs from sharing a folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("skivra-llm-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
    key_file_ = folder_ / "key";
    std::ofstream(key_file_) << kKey << "\n";
    // Owner read only (0400); the key-file test widens this to show that create refuses a file
    // others can read.
    std::filesystem::permissions(key_file_, std::filesystem::perms::owner_read);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Waits are recorded, not slept.
  OpenAiClient client(const std::string& url, bool with_key = true,
                      std::chrono::milliseconds stall = 5s) {
    // Retry policy: three attempts, a 250 ms first back-off, and at most a 10 s wait. Every
    // expected wait in the retry tests follows from these numbers.
    auto made =
        OpenAiClient::create({.url = url,
                              .model = "stand-in-model",
                              .key_file = with_key ? std::optional(key_file_) : std::nullopt,
                              .connect_timeout = 5s,
                              .stall_timeout = stall,
                              .total_timeout = 30s,
                              .retry = {.max_attempts = 3, .first_backoff = 250ms, .max_wait = 10s},
                              .ask_usage = true,
                              .wait = [this](std::chrono::milliseconds wait) {
                                // The lock keeps waits_ consistent if the wait runs on another
                                // thread; waits() copies the list under the same lock.
                                std::lock_guard lock(mutex_);
                                waits_.push_back(wait);
                              }});
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  std::filesystem::path folder_;
  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(OpenAiClientTest, SendsModelMessagesToolsAndKey) {
  // The service's answer is fixed; this test checks only what was sent.
  ChatStandIn service([](const ChatRequest&, std::size_t) { return text_stream("ok"); });
  Request request;
  // The assistant turn holds only a tool call, so its content must go out as null. It is followed
  // by the tool's result for call_1.
  request.messages = {
      Message::system("You are terse."),
      Message::user("What is on the agenda?"),
      Message::assistant("",
                         {{.id = "call_1", .name = "agenda", .arguments = "{\"day\":\"mon\"}"}}),
      Message::tool_result("call_1", "[\"budget\"]"),
  };
  request.tools = {{.name = "agenda",
                    .description = "The meeting's agenda for a day.",
                    .parameters = {{"type", "object"},
                                   {"properties", {{"day", {{"type", "string"}}}}},
                                   {"required", {"day"}}}}};
  request.temperature = 0.2;
  request.max_tokens = 300;
  const auto reply = client(service.url()).complete(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->content, "ok");
  ASSERT_TRUE(reply->usage);
  EXPECT_EQ(reply->usage->total_tokens, 12);
  EXPECT_EQ(reply->attempts, 1);

  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  // The base address has no path, so the whole /v1/chat/completions is added.
  EXPECT_EQ(received[0].target, "/v1/chat/completions");
  EXPECT_EQ(received[0].authorization, std::string("Bearer ") + kKey);
  EXPECT_EQ(received[0].accept, "text/event-stream");
  const Json expected = Json::parse(R"({
    "model": "stand-in-model",
    "stream": true,
    "stream_options": {"include_usage": true},
    "temperature": 0.2,
    "max_tokens": 300,
    "messages": [
      {"role": "system", "content": "You are terse."},
      {"role": "user", "content": "What is on the agenda?"},
      {"role": "assistant", "content": null, "tool_calls": [
        {"id": "call_1", "type": "function",
         "function": {"name": "agenda", "arguments": "{\"day\":\"mon\"}"}}]},
      {"role": "tool", "content": "[\"budget\"]", "tool_call_id": "call_1"}
    ],
    "tools": [{"type": "function", "function": {
      "name": "agenda", "description": "The meeting's agenda for a day.",
      "parameters": {"type": "object", "properties": {"day": {"type": "string"}},
                     "required": ["day"]}}}]
  })");
  // JSON equality ignores key order, so the body only has to hold exactly these fields.
  EXPECT_EQ(received[0].body, expected) << received[0].body.dump(2);
}

TEST_F(OpenAiClientTest, AddressPathsAndNoKeyWithoutKeyFile) {
  ChatStandIn service([](const ChatRequest&, std::size_t) { return text_stream("ok"); });
  // Each row's path is appended to the service address. An empty path or "/" gets the whole
  // suffix, "/v1" or "/v1/" gets the rest, another prefix keeps its own path in front, and a path
  // already ending in chat/completions is left alone.
  const struct {
    std::string path;
    const char* target;
  } rows[] = {
      {"", "/v1/chat/completions"},
      {"/", "/v1/chat/completions"},
      {"/v1", "/v1/chat/completions"},
      {"/v1/", "/v1/chat/completions"},
      {"/proxy/openai", "/proxy/openai/v1/chat/completions"},
      {"/api/v1/chat/completions", "/api/v1/chat/completions"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const auto reply =
        client(service.url() + row.path, false).complete(Request::of({Message::user("hi")}));
    ASSERT_TRUE(reply) << reply.error();
    const auto received = service.received();
    EXPECT_EQ(received.back().target, row.target);
    // Without a key file there is no Authorization header, and a request with no tools or
    // temperature leaves those fields out.
    EXPECT_FALSE(received.back().authorization);
    EXPECT_FALSE(received.back().body.contains("tools"));
    EXPECT_FALSE(received.back().body.contains("temperature"));
  }
}

// The reply arrives in pieces cut inside a UTF-8 sequence, inside a JSON
// string, inside "data:", between CR and LF and inside tool-call arguments.
TEST_F(OpenAiClientTest, AssemblesAStreamCutAtAwkwardPlaces) {
  std::string whole;
  // An SSE comment line with CRLF line ends, which the decoder must skip.
  whole += ": ping\r\n\r\n";
  whole += event(content_chunk("Budget \xe9\xa2\x84\xe7\xae\x97 "));
  whole += event(content_chunk("approved \xe2\x9c\x85"));
  // A tool call whose arguments are split over two events; the second carries only more argument
  // text under the same index.
  whole += event(
      {{"choices",
        {{{"index", 0},
          {"delta",
           {{"tool_calls",
             {{{"index", 0},
               {"id", "call_9"},
               {"function",
                {{"name", "create_task"}, {"arguments", "{\"owner\": \"\xe5\x8f\x91"}}}}}}}}}}}});
  whole += event({{"choices",
                   {{{"index", 0},
                     {"delta",
                      {{"tool_calls",
                        {{{"index", 0},
                          {"function",
                           {{"arguments",
                             "\xe8\xa8\x80\xe4\xba\xba"
                             "2\"}"}}}}}}}}}}}});
  whole += event(finish_chunk("tool_calls"));
  whole += "data: [DONE]\r\n\r\n";
  // Cuts at awkward bytes: mid-"data:", mid-UTF-8, mid-JSON, between CR and LF.
  std::vector<std::size_t> cuts = {3,
                                   whole.find("data") + 2,
                                   whole.find("\xe9\xa2\x84") + 1,
                                   whole.find("approved") + 4,
                                   whole.find("\xe2\x9c\x85") + 2,
                                   whole.find("\"owner") + 3,
                                   whole.find("\xe8\xa8\x80") + 1,
                                   whole.find("[DONE]") + 3,
                                   whole.size() - 3};
  // Sorting lets the substrings below run forward through the stream; the first cut, at 3, falls
  // inside the comment line.
  std::sort(cuts.begin(), cuts.end());
  std::vector<ChatAnswer::Piece> pieces;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    // The 20 ms pause between pieces keeps them from arriving together.
    pieces.push_back({.bytes = whole.substr(from, cut - from), .pause = 20ms});
    from = cut;
  }
  pieces.push_back({.bytes = whole.substr(from), .pause = 20ms});
  ChatStandIn service([&](const ChatRequest&, std::size_t) { return event_stream(pieces); });

  std::vector<Delta> deltas;
  const auto reply =
      client(service.url()).stream(Request::of({Message::user("Plan?")}), [&](const Delta& delta) {
        deltas.push_back(delta);
      });
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->content, "Budget \xe9\xa2\x84\xe7\xae\x97 approved \xe2\x9c\x85");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].id, "call_9");
  EXPECT_EQ(reply->tool_calls[0].name, "create_task");
  EXPECT_EQ(Json::parse(reply->tool_calls[0].arguments),
            (Json{{"owner",
                   "\xe5\x8f\x91\xe8\xa8\x80\xe4\xba\xba"
                   "2"}}));
  EXPECT_EQ(reply->finish_reason, "tool_calls");
  // There is no usage, because this stream never sends a usage chunk.
  EXPECT_FALSE(reply->usage);
  // Two text deltas and one for the tool call: the second arguments event adds no delta of its
  // own.
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_EQ(deltas[0].text, "Budget \xe9\xa2\x84\xe7\xae\x97 ");
  EXPECT_EQ(deltas[1].text, "approved \xe2\x9c\x85");
  ASSERT_TRUE(deltas[2].tool_call);
  EXPECT_EQ(deltas[2].tool_call->name, "create_task");
}

TEST_F(OpenAiClientTest, RetriesBusyAndFailingServicesWithinBounds) {
  const struct {
    const char* name;
    std::vector<ChatAnswer> answers;  // the last one repeats
    std::size_t requests;
    // 429 then success: Retry-After "2" becomes a 2 s wait. 5xx twice: back-offs of 250 ms then
    // 500 ms, doubling. 429 every time: three requests, two 1 s waits, then the give-up suffix.
    // Retry-After 3600 exceeds max_wait 10 s, so there is one request and no wait.
    std::vector<std::chrono::milliseconds> waits;
    // Statuses that are not retried (400, 401, 404) carry no give-up suffix. The 401 row shows the
    // key replaced by [key]. The 404's HTML body yields no message, so its text ends at the
    // status.
    const char* error;  // nullptr: the reply "ok"
  } rows[] = {
      {"429 then success, Retry-After honoured",
       {error_answer(429, "Rate limit reached", {{"Retry-After", "2"}}), text_stream("ok")},
       2,
       {2s},
       nullptr},
      {"5xx twice, doubling back-off",
       {error_answer(503, "overloaded"), error_answer(500, "oops"), text_stream("ok")},
       3,
       {250ms, 500ms},
       nullptr},
      {"429 every time: three attempts, then the service's words",
       {error_answer(429, "Rate limit reached", {{"Retry-After", "1"}})},
       3,
       {1s, 1s},
       "the language model service answered 429: Rate limit reached (gave up after 3 attempts)"},
      {"a wait longer than allowed is not waited",
       {error_answer(429, "quota", {{"Retry-After", "3600"}})},
       1,
       {},
       "the language model service answered 429: quota (gave up after 1 attempt)"},
      {"4xx is not retried",
       {error_answer(400, "model 'x' not found")},
       1,
       {},
       "the language model service answered 400: model 'x' not found"},
      {"401 quoting the key: the key is left out",
       {error_answer(401, std::string("Incorrect API key provided: ") + kKey + ".")},
       1,
       {},
       "the language model service answered 401: Incorrect API key provided: [key]."},
      {"an error without a JSON body",
       {ChatAnswer{.status = 404, .headers = {}, .pieces = {{.bytes = "<html>no</html>"}}}},
       1,
       {},
       "the language model service answered 404"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh client and service; only the recorded waits need clearing by hand.
    waits_.clear();
    // before is the number of requests already received, so the first request gets answers[0], and
    // min repeats the last answer for every later request.
    ChatStandIn service([&](const ChatRequest&, std::size_t before) {
      return row.answers[std::min(before, row.answers.size() - 1)];
    });
    const auto reply = client(service.url()).complete(Request::of({Message::user("hi")}));
    EXPECT_EQ(service.received().size(), row.requests);
    EXPECT_EQ(waits(), row.waits);
    if (row.error == nullptr) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->content, "ok");
      // attempts equals the number of requests the service received.
      EXPECT_EQ(reply->attempts, static_cast<int>(row.requests));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), row.error);
      // Whatever the failure, the key never appears in the error.
      EXPECT_EQ(reply.error().find(kKey), std::string::npos);
    }
  }
}

TEST_F(OpenAiClientTest, StallBetweenPiecesTimesOutWithoutRetry) {
  ChatStandIn service([](const ChatRequest&, std::size_t) {
    // The second piece waits 10 s, far past the 300 ms stall timeout given below.
    return event_stream({{.bytes = event(content_chunk("first "))},
                         {.bytes = event(content_chunk("never")), .pause = 10s}});
  });
  std::string seen;
  const auto reply = client(service.url(), true, 300ms)
                         .stream(Request::of({Message::user("hi")}),
                                 [&](const Delta& delta) { seen += delta.text; });
  // The first piece had already reached the caller, so the stall is final: one request and no
  // waits.
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kStalled);
  EXPECT_EQ(seen, "first ");
  EXPECT_EQ(service.received().size(), 1u);
  EXPECT_TRUE(waits().empty());
}

TEST_F(OpenAiClientTest, BrokenStreamsFail) {
  const struct {
    // Rows: an event whose JSON never closes; a stream that ends after one chunk with no finish or
    // end marker; an error object sent as an event, whose message is quoted; and a chunk followed
    // by a data line that is not JSON.
    const char* name;
    ChatAnswer answer;
    std::string error;
  } rows[] = {
      {"malformed JSON",
       event_stream({{.bytes = "data: {\"choices\": [{\"delta\": {\"content\": \"a\"}\n\n"}}),
       std::string(kNotAStream)},
      {"cut off before the model finished", event_stream({{.bytes = event(content_chunk("half"))}}),
       std::string(kBrokeOff)},
      {"an error event inside the stream",
       event_stream(
           {{.bytes = event(content_chunk("a")) +
                      "data: {\"error\": {\"message\": \"context length exceeded\"}}\n\n"}}),
       std::string(kReportedError) + "context length exceeded"},
      {"plain body without chunks, ended by closing",
       ChatAnswer{.status = 200,
                  .headers = {{"Content-Type", "text/event-stream"}},
                  .pieces = {{.bytes = event(content_chunk("x"))}, {.bytes = "data: {nope}\n\n"}}},
       std::string(kNotAStream)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChatStandIn service([&](const ChatRequest&, std::size_t) { return row.answer; });
    const auto reply = client(service.url()).complete(Request::of({Message::user("hi")}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), row.error);
    // Each failure follows a 2xx head, so none is retried.
    EXPECT_EQ(service.received().size(), 1u);
  }
}

TEST_F(OpenAiClientTest, NoServiceIsRetriedThenReported) {
  // A service is started and destroyed only to obtain a local port with nothing listening on it.
  std::uint16_t closed_port = 0;
  {
    ChatStandIn gone([](const ChatRequest&, std::size_t) { return text_stream("x"); });
    closed_port = gone.port();
  }
  const auto reply = client("http://127.0.0.1:" + std::to_string(closed_port))
                         .complete(Request::of({Message::user("hi")}));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with(kUnreachable)) << reply.error();
  EXPECT_NE(reply.error().find("(gave up after 3 attempts)"), std::string::npos) << reply.error();
  // Connection failures are retried, so three attempts mean two back-offs: 250 ms, then 500 ms.
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
}

TEST_F(OpenAiClientTest, RefusesBadAddressAndUnsafeKeyFile) {
  // An ftp address is refused while the URL is parsed, before any key is read.
  ClientSettings settings;
  settings.url = "ftp://x/";
  settings.model = "m";
  EXPECT_FALSE(OpenAiClient::create(settings));
  settings.url = "http://127.0.0.1:9";
  settings.key_file = key_file_;
  // Adding others_read to owner_read gives mode 0404, which create rejects and names in its error.
  std::filesystem::permissions(key_file_, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  const auto refused = OpenAiClient::create(settings);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("mode 0404"), std::string::npos) << refused.error();
}

// Figures for a three-hour meeting at an 8k-token context: how many calls a
// map-reduce pass makes and how many tokens it sends.
TEST_F(OpenAiClientTest, MapReduceFiguresForAThreeHourMeeting) {
  constexpr std::size_t kContext = 8192;
  constexpr std::size_t kReplyRoom = 1024;  // left for the model's answer
  const std::vector<std::string> lines = {
      "So the main thing today is whether we can ship the mobile release before the end of the "
      "quarter.",
      "I looked at the crash reports again and most of them come from the old image cache.",
      "We could move two people from the web team for three weeks if marketing agrees.",
      "Let's write that down as an action item for Dana, due next Friday.",
      "I'm not sure the budget covers the extra test devices, can someone check with finance?",
  };
  std::vector<TimedSentence> sentences;
  // One sentence every 4.5 s for three hours gives 10,800,000 / 4500 = 2400 sentences. Speakers
  // cycle through four labels and texts through the five lines.
  for (std::int64_t ms = 0; ms < 3 * 3600 * 1000; ms += 4500) {
    const auto i = static_cast<std::size_t>(ms / 4500);
    sentences.push_back(
        {.start_ms = ms,
         .speaker = "\xe5\x8f\x91\xe8\xa8\x80\xe4\xba\xba" + std::to_string(i % 4 + 1),
         .text = lines[i % lines.size()]});
  }
  // The map prompt with an empty transcript measures the frame's own cost; kTokensPerMessage adds
  // the overhead of one message.
  const TemplateValues frame{
      {"part", "99"}, {"parts", "99"}, {"language", "English"}, {"transcript", ""}};
  const std::size_t frame_tokens =
      estimate_tokens(build_prompt(kMapPrompt, frame).value()) + kTokensPerMessage;
  // Each chunk's budget is the context minus room for the answer and the frame: 8192 − 1024 −
  // frame_tokens.
  const auto chunks = split_transcript(sentences, kContext - kReplyRoom - frame_tokens);

  // Atomic so the handler can add to it from whichever thread serves the request.
  std::atomic<std::size_t> bytes{0};
  ChatStandIn service([&](const ChatRequest& request, std::size_t) {
    bytes += request.body.dump().size();
    return text_stream(
        "[0] 发言人1 opens the release discussion.\n[60000] Dana owns the crash fix, due Friday.");
  });
  const OpenAiClient model = client(service.url(), false);
  std::size_t tokens_sent = 0;
  std::string notes;
  // Map step: one call per chunk, each prompt numbered among all parts.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::string prompt = build_prompt(kMapPrompt, {{"part", std::to_string(i + 1)},
                                                         {"parts", std::to_string(chunks.size())},
                                                         {"language", "English"},
                                                         {"transcript", chunks[i].text}})
                                   .value();
    tokens_sent += estimate_tokens(prompt) + kTokensPerMessage;
    // Each filled prompt must still leave kReplyRoom free for the answer.
    EXPECT_LE(estimate_tokens(prompt) + kTokensPerMessage, kContext - kReplyRoom);
    const auto reply = model.complete(Request::of({Message::user(prompt)}));
    ASSERT_TRUE(reply) << reply.error();
    notes += reply->content + "\n";
  }
  // Reduce step: all the map notes go into one more prompt and one more call.
  const std::string reduce =
      build_prompt(kReducePrompt, {{"language", "English"}, {"notes", notes}}).value();
  tokens_sent += estimate_tokens(reduce) + kTokensPerMessage;
  ASSERT_TRUE(model.complete(Request::of({Message::user(reduce)})));
  // One call per chunk plus the reduce call.
  EXPECT_EQ(service.received().size(), chunks.size() + 1);

  std::size_t transcript_tokens = 0;
  for (const auto& chunk : chunks) transcript_tokens += chunk.tokens;
  // The figures are printed rather than asserted, to be read in the test log.
  std::cout << "map-reduce, 3 h meeting (" << sentences.size() << " sentences, "
            << transcript_tokens << " transcript tokens) at an " << kContext
            << "-token context: " << chunks.size() << " chunks, " << service.received().size()
            << " model calls, " << tokens_sent << " prompt tokens sent (estimated), "
            << bytes.load() << " request bytes\n";
}

}  // namespace
}  // namespace skivra::server::llm
