// The analyse command as its own process on a seeded data folder: with the
// local methods, and pointed at a stand-in language model service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "analysis/testing/model_stand_in.hpp"
#include "crypto/secrets.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/meetings.hpp"
#include "testing/chat_service.hpp"
#include "testing/server_process.hpp"

namespace skivra::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The overview answer the chat service gives. The test compares it with the printed output and
// with the summary stored for the meeting, so one constant links all three. It begins with
// non-ASCII text, so the checks also show that such text passes through unchanged.
constexpr const char* kOverview = "发言人 1 walked the team through the pilot; pricing is settled.";

// Each test gets a fresh temporary folder with its own seeded data folder, so no two tests share a
// store. SetUp also picks the one meeting that every analyse call in the test targets.
class AnalyseCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto::init());
    dir_ = fs::temp_directory_path() /
           ("skivra-analyse-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    // Seeding runs the server's own executable rather than the store library, so the database on
    // disk is the one a real run makes. A nonzero status stops the test before any analyse run.
    ASSERT_EQ(run({"seed", "--email", "me@example.test", "--data", data().string()}).status, 0);
    token_ = shortest_english_meeting();
    ASSERT_FALSE(token_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each run gets its own numbered working folder (run-0, run-1, …), so whatever a run leaves in
  // its working directory cannot affect the next run. The 120-second limit bounds a hung process.
  testing::CommandResult run(const std::vector<std::string>& args) {
    const fs::path folder = dir_ / ("run-" + std::to_string(runs_++));
    fs::create_directories(folder);
    return testing::run_command(SKIVRA_SERVER_BINARY, args, folder, std::chrono::seconds(120));
  }
  testing::CommandResult analyse(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"analyse", "--meeting", token_, "--data", data().string()};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
  fs::path data() const { return dir_ / "data"; }

  // Opens the database afresh on each call, so it sees what the separate analyse process wrote.
  // value() throws if the look-up fails, which fails the test.
  store::Meeting stored() {
    auto database = store::Database::open(data() / "skivra.db", 1);
    return store::Meetings(**database).find(token_).value();
  }

  // A transcribed English meeting of the seed, the shortest.
  std::string shortest_english_meeting() {
    auto database = store::Database::open(data() / "skivra.db", 1);
    EXPECT_TRUE(database) << database.error();
    auto user = store::Accounts(**database).user_by_email("me@example.test").value();
    const store::Caller me{user->id, user->default_workspace_id};
    const auto mine = store::Meetings(**database).mine(me, {100, 0}).value().meetings;
    const store::Meeting* chosen = nullptr;
    for (const store::Meeting& m : mine) {
      // Skips meetings whose kTranscribed bit is clear or whose language is not "en". Among the
      // rest, the smallest duration_ms wins, and a tie keeps the earlier meeting. If none qualify,
      // the empty token makes SetUp fail.
      if ((m.status & store::kTranscribed) == 0 || m.language != "en") continue;
      if (chosen == nullptr || m.duration_ms < chosen->duration_ms) chosen = &m;
    }
    return chosen == nullptr ? "" : chosen->token;
  }

  fs::path dir_;
  int runs_ = 0;
  std::string token_;
};

// No --llm-url is given, so the command uses the local methods. Exit 0 means every part landed,
// and the insights-ready bit on the stored meeting shows the results were written back, not only
// printed.
TEST_F(AnalyseCommandTest, LocalMethodsWithoutAModel) {
  const auto result = analyse();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("engine: local\n"));
  EXPECT_THAT(result.out, HasSubstr("\noverview:\n  发言人 "));
  EXPECT_THAT(result.out, HasSubstr("\noutline:\n  00:00 "));
  EXPECT_THAT(result.out, HasSubstr("\ninsights:\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("title:"))) << "the seeded meeting has a title";
  EXPECT_EQ(stored().status & store::kInsightsReady, store::kInsightsReady);
}

TEST_F(AnalyseCommandTest, AModelServiceWritesTheResults) {
  struct Case {
    const char* name;
    bool outline_readable;
  };
  // Runs twice against the same meeting. In one run the outline answer is JSON; in the other it is
  // prose, which the command must report as a failed part while still keeping the other parts.
  for (const Case c : {Case{"readable answers", true}, Case{"an outline in prose", false}}) {
    SCOPED_TRACE(c.name);
    server::testing::ChatStandIn service([&](const server::testing::ChatRequest& request,
                                             std::size_t) {
      const std::string kind =
          analysis::testing::prompt_kind(request.body["messages"][0]["content"].get<std::string>());
      if (kind == "overview") return server::testing::text_stream(kOverview);
      if (kind == "outline") {
        return server::testing::text_stream(
            c.outline_readable
                ? R"({"chapters": [{"start_ms": 0, "title": "Pilot", "summary": "Scope."}]})"
                : "The meeting had one chapter about the pilot.");
      }
      Json items = Json::array();
      for (const char* title :
           {"Action items", "Decisions", "Open questions", "Dates and numbers"}) {
        items.push_back({{"title", title}, {"content", "发言人 2 sends the contract."}});
      }
      return server::testing::text_stream(Json{{"insights", items}}.dump());
    });
    const auto result =
        analyse({"--llm-url", service.url(), "--llm-model", "stand-in", "--llm-context", "65536"});
    EXPECT_THAT(result.out, HasSubstr("engine: language model stand-in\n"));
    EXPECT_THAT(result.out, HasSubstr(std::string("overview:\n  ") + kOverview + "\n"));
    EXPECT_THAT(result.out,
                HasSubstr("insights:\n  Action items:\n    发言人 2 sends the contract.\n"));
    // Three requests in total means each part was asked for exactly once, even when the outline
    // answer could not be read.
    EXPECT_EQ(service.received().size(), 3u) << "overview, outline and insights";
    // The overview is stored in both cases, so a failed outline does not undo the parts that
    // landed.
    EXPECT_EQ(stored().summary, kOverview);
    if (c.outline_readable) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_THAT(result.out, HasSubstr("outline:\n  00:00 Pilot: Scope.\n"));
    } else {
      // Exit 1 with the overview and insights still printed. The failed part is reported on
      // standard error, and its heading is left out of standard output.
      EXPECT_EQ(result.status, 1);
      EXPECT_THAT(result.err, HasSubstr("outline failed: the language model did not answer with "
                                        "the JSON that was asked for"));
      EXPECT_THAT(result.out, Not(HasSubstr("outline:")));
    }
  }
}

// Each case runs the executable and checks the exit status and a piece of standard error. Status 2
// is for usage the parser rejects; status 1 is for a meeting that is not found or a data folder
// with no database.
TEST_F(AnalyseCommandTest, BadUsageAndUnknownMeetings) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"analyse", "--data", data().string()}, 2, "analyse needs --meeting TOKEN"},
      {{"analyse", "--meeting", "x", "--listen", "127.0.0.1:0"},
       2,
       "unknown analyse option --listen"},
      {{"analyse", "--meeting"}, 2, "--meeting needs a value"},
      {{"analyse", "--meeting", "x", "--llm-model", "m"}, 2, "need --llm-url"},
      {{"analyse", "--meeting", "no-such-meeting", "--data", data().string()},
       1,
       "skivra-server analyse: "},
      {{"analyse", "--meeting", "x", "--data", (dir_ / "empty").string()},
       1,
       "there is no database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_THAT(result.err, HasSubstr(c.says));
  }
  EXPECT_FALSE(fs::exists(dir_ / "empty")) << "no data folder is made for a look-up";
  // Help is written to standard output with status 0, even though no --meeting is given.
  const auto help = run({"analyse", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: skivra-server analyse --meeting TOKEN"));
}

}  // namespace
}  // namespace skivra::server
