/*
 * Drives the audio export route end to end through a test server that has only the export area
 * added. Each test creates meetings owned by one signed-in account through the store, then
 * requests them over HTTP and checks headers, bodies and error codes. Every meeting gets the same
 * two-sentence transcript, with speaker "1" aliased to "Ann" and speaker "2" left unaliased, so
 * the expected text can show both a custom and a default label. Binary formats are written to the
 * server's data folder and read back with the test readers.
 */
#include "api/export/export_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "api/codes.hpp"
#include "export/export_area.hpp"
#include "export/file_name.hpp"
#include "export/testing/readers.hpp"
#include "http/message.hpp"
#include "store/database.hpp"
#include "store/meetings.hpp"
#include "testing/accounts.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::exports {
namespace {

namespace readers = server::exports::testing;
using server::testing::Json;
using server::testing::Reply;
using server::testing::TestServer;

using server::testing::Account;
using server::testing::headers_of;

TestServer::Config with_export() {
  TestServer::Config config;
  config.areas.emplace_back(server::exports::add_export);
  return config;
}

// Start and end in milliseconds, speaker id, then text; the second sentence is non-ASCII, so every
// format must carry UTF-8 through.
const std::vector<store::Sentence> kSentences = {
    {1'000, 4'000, "1", "Thanks for joining the budget review."},
    {4'500, 8'000, "2", "预算已经批准了。"},
};

class ExportRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opens the database file in the server's own data folder, so meetings written here are the
    // ones the routes read.
    auto opened = store::Database::open(server_.data_dir() / "skivra.db", 1);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    ann_ = account("ann@example.com");
  }

  Account account(const std::string& email) {
    return server::testing::signed_in_account(server_, *db_, email);
  }
  Account colleague(const std::string& email, const Account& owner) {
    return server::testing::workspace_member(server_, *db_, email, owner);
  }

  // Creates an 8-second meeting for Ann, then sets its permission, its transcript and the alias
  // for speaker "1". It uses EXPECT rather than ASSERT because ASSERT cannot be used in a function
  // that returns a value.
  std::string meeting(const std::string& title, const std::string& permission = "private") {
    store::Meetings meetings(*db_);
    auto made = meetings.create(ann_.caller, {.title = title, .duration_ms = 8'000}, server_.now());
    EXPECT_TRUE(made) << made.error();
    EXPECT_TRUE(
        meetings.update(ann_.caller, made->token, {.permission = permission}, server_.now()));
    EXPECT_TRUE(meetings.replace_transcript(ann_.caller, made->token, kSentences, server_.now()));
    EXPECT_TRUE(meetings.set_speaker_alias(ann_.caller, made->token, "1", "Ann"));
    return made->token;
  }

  Reply export_as(const Account& who, const std::string& query) const {
    return server_.client().get("/api/audio/export?" + query, headers_of(who));
  }

  // Gives readers that take a path a file to open; it is written outside the exports folder that
  // the first test checks at its end.
  std::filesystem::path saved(const Reply& reply, const std::string& name) const {
    const auto file = server_.data_dir() / name;
    std::ofstream(file, std::ios::binary) << reply.body;
    return file;
  }

  TestServer server_{with_export()};
  std::unique_ptr<store::Database> db_;
  Account ann_;
};

TEST_F(ExportRoutes, EveryFormatComesBackAsAFileItsReaderOpens) {
  const std::string token = meeting("Budget review 预算");
  struct Case {
    std::string format;
    std::string content_type;
  };
  const Case cases[] = {
      {"pdf", "application/pdf"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"srt", "application/x-subrip; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The label "Sprecher " with its trailing space (%20) makes unaliased speaker 2 come out as
    // "Sprecher 2", which squeezing turns into "Sprecher2"; the comma in the meta list is sent as
    // %2C.
    const Reply reply =
        export_as(ann_, "token=" + token + "&format=" + c.format + "&meta=timestamp%2Cspeaker" +
                            "&speaker_label=Sprecher%20");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), c.content_type);
    // Two filename forms: a plain one holding only the ASCII part of the title, and a filename*
    // with the whole title percent-encoded as UTF-8.
    EXPECT_EQ(reply.header("Content-Disposition"),
              "attachment; filename=\"Budget review." + c.format +
                  "\"; filename*=UTF-8''Budget%20review%20%E9%A2%84%E7%AE%97." + c.format);
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    const auto file = saved(reply, "reply." + c.format);
    std::string text;
    if (c.format == "pdf") text = readers::pdf_text(file);
    if (c.format == "docx") text = readers::docx_text(file);
    // SRT and TXT are text, so the body is searched directly; SRT is also parsed to show one cue
    // per sentence.
    if (c.format == "srt" || c.format == "txt") text = reply.body;
    if (c.format == "srt") {
      ASSERT_EQ(readers::parse_srt(text).size(), 2u);
    }
    // Whitespace is squeezed out, so line breaks that a PDF or DOCX writer inserts cannot hide a
    // match; that is why the expected strings have no spaces.
    const std::string flat = readers::squeezed(text);
    for (const std::string_view expected :
         {"Ann", "Sprecher2", "预算已经批准了。", "Thanksforjoiningthebudgetreview."}) {
      EXPECT_NE(flat.find(expected), std::string::npos) << expected << " in " << text;
    }
  }
  // Nothing is left behind in the scratch folder.
  EXPECT_TRUE(std::filesystem::is_empty(server_.data_dir() / "exports"));
}

TEST_F(ExportRoutes, MetaAndSpeakerLabelReachTheFile) {
  const std::string token = meeting("Sync");
  struct Case {
    std::string query;
    std::string body;
  };
  const std::string heading = "Sync\n";
  // An empty meta list gives the bare sentences. With meta=speaker, a line above each sentence
  // holds either the alias "Ann" or the label followed by the speaker id. The label is "Speaker "
  // when none is given.
  const Case cases[] = {
      {"&meta=", heading + "\nThanks for joining the budget review.\n\n预算已经批准了。\n"},
      {"&meta=speaker&speaker_label=%E5%8F%91%E8%A8%80%E4%BA%BA",
       heading + "\nAnn\nThanks for joining the budget review.\n\n发言人2\n预算已经批准了。\n"},
      {"&meta=speaker", heading + "\nAnn\nThanks for joining the budget review.\n\nSpeaker 2\n"
                                  "预算已经批准了。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = export_as(ann_, "token=" + token + "&format=txt" + c.query);
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, c.body);
  }
  // The first sentence's 1000 ms start shows as "00:01" above its text, and the meeting's 8000 ms
  // duration shows as "00:08" after a time ending in UTC.
  const Reply timed = export_as(ann_, "token=" + token + "&format=txt&meta=timestamp");
  EXPECT_NE(timed.body.find("00:01\nThanks"), std::string::npos) << timed.body;
  EXPECT_NE(timed.body.find(" UTC · 00:08\n"), std::string::npos) << timed.body;
}

TEST_F(ExportRoutes, TitlesNeverBreakTheHeader) {
  struct Case {
    std::string title;
    std::string saved_as;
  };
  // Each title could break a header or a saved path. Quotes, slashes, backslashes and colons
  // become "_", CR and LF become spaces, and an empty title falls back to a default name.
  const Case cases[] = {
      {R"(Plan "A"; v2)", "Plan _A_; v2.txt"},
      {"Réunion 周会", "Réunion 周会.txt"},
      {"notes/../../secret\\x", "notes_.._.._secret_x.txt"},
      {"Line one\r\nX-Injected: yes", "Line one  X-Injected_ yes.txt"},
      {"", "New Recording "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string token = meeting(c.title);
    const Reply reply = export_as(ann_, "token=" + token + "&format=txt");
    ASSERT_EQ(reply.status, 200u);
    // A single Content-Disposition and no X-Injected header show that the CR LF did not split the
    // header.
    EXPECT_EQ(reply.header_count("Content-Disposition"), 1u);
    EXPECT_FALSE(reply.header("X-Injected"));
    const std::string header = reply.header("Content-Disposition").value_or("");
    // What a client saves under: the percent-decoded filename*.
    const auto start = header.find("filename*=UTF-8''");
    ASSERT_NE(start, std::string::npos) << header;
    const std::string name =
        http::percent_decode(header.substr(start + std::string("filename*=UTF-8''").size()), false);
    // Only the prefix is compared, so whatever follows the title (for the empty title, what
    // follows "New Recording ") is not pinned down.
    EXPECT_EQ(name.substr(0, c.saved_as.size()), c.saved_as);
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

TEST_F(ExportRoutes, OnlyThoseWhoMayOpenTheMeetingGetItsTranscript) {
  const Account bob = colleague("bob@example.com", ann_);
  const Account carl = account("carl@example.com");
  const std::string private_meeting = meeting("Private");
  const std::string shared_meeting = meeting("Shared", "workspace");
  const std::string public_meeting = meeting("Public", "public");
  struct Case {
    const Account* who;
    std::string token;
    int code;  // 0: the file
  };
  // Code 0 means the transcript is expected. Bob shares Ann's workspace and gets only the
  // workspace meeting. Carl is outside it and is refused even the public one. An unknown token
  // gets the same code as a forbidden one.
  const Case cases[] = {
      {&ann_, private_meeting, 0},
      {&bob, private_meeting, kNoMeetingAccess},
      {&bob, shared_meeting, 0},
      {&carl, shared_meeting, kNoMeetingAccess},
      // A public meeting is opened from outside its workspace by its own page only.
      {&carl, public_meeting, kNoMeetingAccess},
      {&bob, "AAAAAAAAAAAAAAAAAAAAAA", kNoMeetingAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who->session.substr(0, 6) + " " + c.token);
    const Reply reply = export_as(*c.who, "token=" + c.token + "&format=txt&meta=speaker");
    // Refusals still come back as HTTP 200 with the error in the JSON code, and no transcript text
    // reaches the body.
    EXPECT_EQ(reply.status, 200u);
    if (c.code == 0) {
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_NE(reply.body.find("预算已经批准了。"), std::string::npos);
    } else {
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      EXPECT_EQ(reply.code(), c.code);
      EXPECT_EQ(reply.body.find("预算"), std::string::npos);
    }
  }
  // Without a session, and acting in a workspace one is not a member of.
  EXPECT_EQ(server_.client().get("/api/audio/export?token=" + private_meeting).status, 401u);
  // Carl keeps his own session but claims Ann's workspace; this is refused with
  // kWorkspaceForbidden before any meeting check.
  Account intruder = carl;
  intruder.workspace_token = ann_.workspace_token;
  EXPECT_EQ(export_as(intruder, "token=" + shared_meeting).code(), kWorkspaceForbidden);
}

TEST_F(ExportRoutes, BadQueriesAreRefused) {
  const std::string token = meeting("Sync");
  const std::string long_label(65, 'x');
  struct Case {
    std::string query;
    int code;
  };
  // A missing, empty or 65-character token, an unknown format, an upper-case format and a
  // 65-character label are all refused with kInvalidArgument; format names are matched
  // case-sensitively.
  const Case cases[] = {
      {"format=txt", kInvalidArgument},
      {"token=&format=txt", kInvalidArgument},
      {"token=" + std::string(65, 'A') + "&format=txt", kInvalidArgument},
      {"token=" + token + "&format=doc", kInvalidArgument},
      {"token=" + token + "&format=PDF", kInvalidArgument},
      {"token=" + token + "&format=txt&meta=speaker&speaker_label=" + long_label, kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = export_as(ann_, c.query);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.code(), c.code);
  }
  // Without a format the file is a PDF.
  const Reply reply = export_as(ann_, "token=" + token);
  // The PDF is recognised by its content type and by the "%PDF-" marker that starts the body.
  EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
  EXPECT_EQ(reply.body.substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace skivra::server::api::exports
