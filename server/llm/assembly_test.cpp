/*
 * Tests ReplyAssembler end to end from raw server-sent event text, decoded by an EventDecoder
 * built with 1024. read_pieces feeds the stream in the given pieces and stops at the first decoder
 * or assembler error. It keeps the streamed text and tool call names next to the final reply. One
 * test cuts a fixed stream at every position and byte by byte, and expects the same reply each
 * time. Table tests cover framing variants and the exact error text of each failure.
 */
#include "llm/assembly.hpp"

#include <gtest/gtest.h>

#include "llm/errors.hpp"
#include "llm/sse.hpp"

namespace skivra::server::llm {
namespace {

// A streamed reply with text in three scripts, two tool calls whose
// fragments interleave, a keep-alive comment, CR LF line ends and the usage
// chunk after the finish reason.
const std::string kStream =
    ": keep-alive\r\n\r\n"
    "data: "
    "{\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello "
    "\xe4\xbd\xa0\xe5\xa5\xbd\"}}]}\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\" \xf0\x9f\x99\x82 done\"}}]}\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\","
    "\"type\":\"function\",\"function\":{\"name\":\"find_\",\"arguments\":\"\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\","
    "\"function\":{\"name\":\"now\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
    "\"function\":{\"name\":\"meeting\",\"arguments\":\"{\\\"query\\\": \\\"bud\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
    "\"function\":{\"arguments\":\"get\\\"}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":120,\"completion_tokens\":17,"
    "\"total_tokens\":137}}\n\n"
    "data: [DONE]\n\n";

// What one read produced; reply starts as an error so that a read returning early still reports
// failure.
struct Read {
  base::Result<Reply> reply;
  std::string text;                // the text deltas joined
  std::vector<std::string> calls;  // the tool-call deltas, by name
};

Read read_pieces(const std::vector<std::string_view>& pieces) {
  // The placeholder error is always replaced, either by a decoder error or by the assembler's
  // finish.
  Read read{.reply = std::unexpected(std::string("not finished")), .text = {}, .calls = {}};
  // The streamed text and call names are recorded so that tests can check that what was passed on
  // matches the final reply.
  const OnDelta on_delta = [&](const Delta& delta) {
    read.text += delta.text;
    if (delta.tool_call) read.calls.push_back(delta.tool_call->name);
  };
  EventDecoder decoder(1024);
  ReplyAssembler assembler(on_delta);
  // Assembler errors reach the caller through the decoder's feed and finish results, which is why
  // both are checked.
  const EventDecoder::OnEvent on_event = [&](std::string_view data) {
    return assembler.take(data);
  };
  for (const auto piece : pieces) {
    if (auto fed = decoder.feed(piece, on_event); !fed) {
      read.reply = std::unexpected(fed.error());
      return read;
    }
  }
  // The decoder's finish delivers a last event left without its blank line, as in the framing row
  // that expects "e".
  if (auto last = decoder.finish(on_event); !last) {
    read.reply = std::unexpected(last.error());
    return read;
  }
  read.reply = assembler.finish();
  return read;
}

void expect_whole_reply(const Read& read) {
  ASSERT_TRUE(read.reply) << read.reply.error();
  // The content joins the text deltas in order; the first delta's empty content adds nothing.
  EXPECT_EQ(read.reply->content, "Hello \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x99\x82 done");
  EXPECT_EQ(read.text, read.reply->content);
  ASSERT_EQ(read.reply->tool_calls.size(), 2u);
  EXPECT_EQ(read.reply->tool_calls[0].id, "call_a");
  // Call 0's name is joined from two fragments with a fragment of call 1 between them.
  EXPECT_EQ(read.reply->tool_calls[0].name, "find_meeting");
  EXPECT_EQ(read.reply->tool_calls[0].arguments, "{\"query\": \"budget\"}");
  EXPECT_EQ(read.reply->tool_calls[1].id, "call_b");
  EXPECT_EQ(read.reply->tool_calls[1].name, "now");
  // call_b streamed no arguments, so it is completed as "{}".
  EXPECT_EQ(read.reply->tool_calls[1].arguments, "{}");
  // Each call is passed on exactly once, in index order, when the finish reason arrives.
  EXPECT_EQ(read.calls, (std::vector<std::string>{"find_meeting", "now"}));
  EXPECT_EQ(read.reply->finish_reason, "tool_calls");
  // Usage comes after the finish reason, on a chunk with empty choices, and is still kept.
  ASSERT_TRUE(read.reply->usage);
  EXPECT_EQ(read.reply->usage->prompt_tokens, 120);
  EXPECT_EQ(read.reply->usage->completion_tokens, 17);
  EXPECT_EQ(read.reply->usage->total_tokens, 137);
}

// Every cut into two pieces (inside UTF-8 sequences, JSON strings, the
// "data:" field name and between CR and LF), and one byte at a time.
TEST(StreamReading, SameReplyWhereverTheStreamIsCut) {
  // cut runs up to the size inclusive, so either piece may be empty.
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string_view stream(kStream);
    expect_whole_reply(read_pieces({stream.substr(0, cut), stream.substr(cut)}));
  }
  std::vector<std::string_view> bytes;
  // Each piece is one byte, so every multi-byte sequence and every CR LF pair is split.
  for (std::size_t i = 0; i < kStream.size(); ++i)
    bytes.push_back(std::string_view(kStream).substr(i, 1));
  expect_whole_reply(read_pieces(bytes));
}

TEST(StreamReading, EventFraming) {
  // Each row is a whole stream read in one piece, with the content its single text delta should
  // give.
  const struct {
    const char* name;
    std::string stream;
    std::string content;
  } rows[] = {
      {"data lines of one event joined with a newline",
       "data: {\"choices\":[{\"index\":0,\n"
       "data: \"delta\":{\"content\":\"a\"},\"finish_reason\":\"stop\"}]}\n\n",
       "a"},
      {"no space after the colon",
       "data:{\"choices\":[{\"delta\":{\"content\":\"b\"},\"finish_reason\":\"stop\"}]}\n\n", "b"},
      {"bare CR line ends",
       "data: {\"choices\":[{\"delta\":{\"content\":\"c\"},\"finish_reason\":\"stop\"}]}\r\r", "c"},
      {"other fields ignored",
       "event: message\nid: 7\nretry: 10\ndata: {\"choices\":[{\"delta\":{\"content\":\"d\"},"
       "\"finish_reason\":\"stop\"}]}\n\n",
       "d"},
      {"last event without its blank line",
       "data: {\"choices\":[{\"delta\":{\"content\":\"e\"},\"finish_reason\":\"stop\"}]}", "e"},
      {"a second choice is not ours",
       "data: {\"choices\":[{\"index\":1,\"delta\":{\"content\":\"x\"}},{\"index\":0,\"delta\":"
       "{\"content\":\"f\"},\"finish_reason\":\"stop\"}]}\n\n",
       "f"},
      {"events after [DONE] ignored",
       "data: {\"choices\":[{\"delta\":{\"content\":\"g\"}}]}\n\ndata: [DONE]\n\ndata: "
       "{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n",
       "g"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Read read = read_pieces({row.stream});
    ASSERT_TRUE(read.reply) << read.reply.error();
    EXPECT_EQ(read.reply->content, row.content);
  }
}

TEST(StreamReading, Failures) {
  // Each row stops at its first error, so the expected text is the first failure the stream
  // produces.
  const struct {
    const char* name;
    std::string stream;
    std::string error;  // the whole text, or its beginning when it ends in ": "
  } rows[] = {
      {"JSON cut short", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"\n\n",
       std::string(kNotAStream)},
      {"not an object", "data: [1,2]\n\n", std::string(kNotAStream)},
      {"no choices and no usage", "data: {\"id\":\"x\"}\n\n", std::string(kNotAStream)},
      {"tool call without index",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"c\"}]}}]}\n\n",
       std::string(kNotAStream)},
      {"error event", "data: {\"error\":{\"message\":\"model overloaded\\n\"}}\n\n",
       std::string(kReportedError) + "model overloaded"},
      {"stream ends before the model finished",
       "data: {\"choices\":[{\"delta\":{\"content\":\"half\"}}]}\n\n", std::string(kBrokeOff)},
      {"nothing at all", "", std::string(kBrokeOff)},
      {"tool arguments that are not JSON",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":"
       "{\"name\":\"f\",\"arguments\":\"{\\\"a\\\":\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
       std::string(kToolArgumentsNotJson)},
      {"tool arguments that are JSON but not an object",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":"
       "{\"name\":\"f\",\"arguments\":\"[1]\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
       std::string(kToolArgumentsNotJson)},
      {"an event over the limit", "data: " + std::string(2000, 'x') + "\n\n",
       std::string(kEventTooLong)},
      {"a line over the limit that never ends", std::string(2000, 'x'), std::string(kEventTooLong)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Read read = read_pieces({row.stream});
    ASSERT_FALSE(read.reply);
    // The message must match exactly, prefix included for the error event row.
    EXPECT_EQ(read.reply.error(), row.error);
  }
}

}  // namespace
}  // namespace skivra::server::llm
