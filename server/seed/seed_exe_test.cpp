// The seed command run as its own process into a temporary data folder, then
// read back through the store as the server would read it.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "crypto/secrets.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/meetings.hpp"
#include "store/people.hpp"
#include "testing/server_process.hpp"

namespace skivra::server {
namespace {

namespace fs = std::filesystem;

// Each test runs in its own randomly named folder under the system temp directory, and TearDown
// removes it.
class SeedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto::init());
    dir_ =
        fs::temp_directory_path() / ("skivra-seed-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the binary with the "seed" subcommand, sends each run's stderr to a separate numbered
  // file so runs do not overwrite each other, and returns the exit status after waiting up to 120
  // s.
  int seed(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"seed"};
    all.insert(all.end(), args.begin(), args.end());
    const auto process = testing::spawn_server(SKIVRA_SERVER_BINARY, all,
                                               dir_ / ("stderr-" + std::to_string(runs_++)));
    return testing::wait_exit(process.pid, std::chrono::seconds(120));
  }
  fs::path data() const { return dir_ / "data"; }

  fs::path dir_;
  int runs_ = 0;
};

TEST_F(SeedCommandTest, FillsTheWorkspaceOnceWithWhatTheLibraryReads) {
  ASSERT_EQ(seed({"--email", "Me@Example.test", "--data", data().string()}), 0);
  // The lowercase address must normalise to the same account, so this second run finds the seed
  // mark and the workspace still holds 8 meetings, not 16.
  ASSERT_EQ(seed({"--email", "me@example.test", "--data", data().string()}), 0);  // adds nothing

  auto database = store::Database::open(data() / "skivra.db", 1);
  ASSERT_TRUE(database) << database.error();
  store::Database& db = **database;
  auto user = store::Accounts(db).user_by_email("me@example.test").value();
  ASSERT_TRUE(user);
  // The name comes from the local part of the address, as at sign-up.
  EXPECT_EQ(user->name, "me");
  const store::Caller me{user->id, user->default_workspace_id};

  store::Meetings meetings(db);
  const auto mine = meetings.mine(me, {100, 0}).value().meetings;
  ASSERT_EQ(mine.size(), 8u);
  std::set<std::string> titles;
  std::set<std::string> languages;
  int transcribing = 0;
  const store::Meeting* longest = nullptr;
  for (const auto& m : mine) {
    titles.insert(m.title);
    languages.insert(m.language.value_or(""));
    // Only the kTranscribing plan counts here; the unpaid imported meeting is excluded by payed.
    if (m.payed && (m.status & store::kTranscribed) == 0) ++transcribing;
    if (longest == nullptr || m.duration_ms > longest->duration_ms) longest = &m;
  }
  EXPECT_EQ(titles.size(), 8u);
  EXPECT_EQ(languages, (std::set<std::string>{"en", "zh-CN"}));
  EXPECT_EQ(transcribing, 1);
  ASSERT_NE(longest, nullptr);
  // The longest meeting is the 180-minute offsite: 3×3600×1000 = 10,800,000 ms.
  EXPECT_EQ(longest->duration_ms, 3 * 3600 * 1000);
  ASSERT_TRUE(longest->summary);
  const auto sentences = meetings.transcript(me, longest->token).value();
  // The longest English line, about 91 characters, takes 4368 ms plus at most 849 ms of gap, so
  // three hours holds over 2000 sentences.
  EXPECT_GT(sentences.size(), 2000u);
  // The last sentence may start just before the meeting's end and run past it, so a minute of
  // slack is allowed.
  EXPECT_LE(sentences.back().end_ms, longest->duration_ms + 60'000);
  std::set<std::string> speakers;
  for (const auto& s : sentences) speakers.insert(s.speaker_id);
  // The offsite plan lists five speakers, and a transcript this long reaches all of them.
  EXPECT_EQ(speakers.size(), 5u);
  EXPECT_EQ(meetings.speaker_aliases(me, longest->token)->size(), 5u);

  store::Folders folders(db);
  // kFolders defines two "my" folders, one workspace folder and one teamspace folder.
  EXPECT_EQ(folders.list(me, {"my", ""})->size(), 2u);
  const auto shared = folders.list(me, {"workspace", ""}).value();
  ASSERT_EQ(shared.size(), 1u);
  // The shared "Customer calls" folder holds three planned meetings.
  EXPECT_GE(folders.folder_meetings(me, shared[0].token, {})->meetings.size(), 3u);
  const auto teamspaces = folders.teamspaces(me).value();
  ASSERT_EQ(teamspaces.size(), 1u);
  EXPECT_EQ(folders.list(me, {"teamspace", teamspaces[0].token})->size(), 1u);
  EXPECT_FALSE(
      folders.space_meetings(me, {"teamspace", teamspaces[0].token}, {})->meetings.empty());

  auto hits = meetings.search(me, "a long questionnaire", 10).value();
  ASSERT_FALSE(hits.empty());
  // A hit carries start_ms because the phrase matched inside a transcript sentence.
  EXPECT_TRUE(hits[0].start_ms);
  EXPECT_FALSE(meetings.search(me, "发布会", 10)->empty());

  std::set<std::string> domains;
  const auto companies = store::People(db).companies(me).value();
  for (const auto& c : companies) domains.insert(c.domain);
  // Companies are expected to be derived from the domains of participants' addresses.
  EXPECT_TRUE(domains.contains("globex.example"));
  EXPECT_TRUE(domains.contains("hengtai.example"));
}

TEST_F(SeedCommandTest, RefusesBadInput) {
  // Argument errors exit with 2; the failure on the unusable data folder below exits with 1.
  EXPECT_EQ(seed({"--email", "not-an-address", "--data", data().string()}), 2);
  EXPECT_EQ(seed({"--data", data().string()}), 2);
  EXPECT_EQ(seed({"--email", "a@b.example", "--frobnicate"}), 2);
  // A folder others may write to is not used.
  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  EXPECT_EQ(seed({"--email", "a@b.example", "--data", open.string()}), 1);
  // The open folder is rejected before any database file is created in it.
  EXPECT_FALSE(fs::exists(open / "skivra.db"));
}

}  // namespace
}  // namespace skivra::server
