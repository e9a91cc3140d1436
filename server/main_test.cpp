// The skivra-server executable as another process sees it: options, the
// port file, answering, and a clean stop on SIGTERM and SIGINT.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "testing/server_process.hpp"
#include "testing/test_server.hpp"

namespace skivra::server {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::ServerProcess;
using testing::wait_exit;

// Each test gets its own temporary folder with a random name, removed afterwards. It holds the
// data folders, port files and the stderr capture of each run.
class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("skivra-server-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each run writes stderr to its own numbered file, so a test that starts the server several
  // times can read each run's log separately.
  ServerProcess start(const std::vector<std::string>& args) {
    return testing::spawn_server(SKIVRA_SERVER_BINARY, args,
                                 dir_ / ("stderr-" + std::to_string(runs_++)));
  }

  // Zero means the port file never appeared. The failure is recorded here, and callers also assert
  // on zero to stop early.
  static std::uint16_t wait_for_port(const fs::path& file) {
    const std::uint16_t port = testing::wait_for_port(file);
    if (port == 0) ADD_FAILURE() << "no port file";
    return port;
  }

  fs::path dir_;
  int runs_ = 0;
};

TEST_F(ExecutableTest, ServesAndStopsCleanlyOnEitherSignal) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const fs::path port_file = dir_ / "port";
    // The old port file is removed so the wait reads this run's port, not the previous run's.
    fs::remove(port_file);
    // Port 0 lets the system pick a free port, which the server writes to the port file.
    ServerProcess run = start({"--local", "--listen", "127.0.0.1:0", "--data",
                               (dir_ / "data").string(), "--port-file", port_file.string()});
    const std::uint16_t port = wait_for_port(port_file);
    ASSERT_NE(port, 0);
    const testing::Client client(port);
    // Logging in and reading the local-mode mailbox make the server answer real requests before it
    // is stopped.
    EXPECT_EQ(client.post("/api/auth/login", {{"email", "exe@example.com"}}).code(), 0);
    EXPECT_EQ(client.get("/dev/mailbox?email=exe@example.com").code(), 0);
    kill(run.pid, signal_number);
    // A clean stop on either signal exits with status 0.
    EXPECT_EQ(wait_exit(run.pid), 0);
    const std::string log = read_file(run.log);
    // The log must show both the listening and the stopped events, and the database file must
    // exist in the data folder.
    EXPECT_NE(log.find("\"event\":\"server.listening\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"event\":\"server.stopped\""), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir_ / "data" / "skivra.db"));
  }
}

TEST_F(ExecutableTest, RefusesBadOptionsAndRemoteAddresses) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--listen", "0.0.0.0:0"}, 2, "not a loopback address"},
      {{"--listen", "nowhere"}, 2, "HOST:PORT"},
      {{"--frobnicate"}, 2, "unknown option"},
  };
  // Each case adds a data folder, so the listed option is the only fault. Each must exit with 2
  // and name the problem on stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--data", (dir_ / "data").string()});
    ServerProcess run = start(args);
    EXPECT_EQ(wait_exit(run.pid), c.status);
    EXPECT_NE(read_file(run.log).find(c.message), std::string::npos) << read_file(run.log);
  }
  // --help exits with 0 even without a data folder.
  ServerProcess help = start({"--help"});
  EXPECT_EQ(wait_exit(help.pid), 0);
}

TEST_F(ExecutableTest, ReportsAPortInUse) {
  // The in-process test server holds the port, so binding it fails and the executable exits with
  // 1, logging server.start_failed.
  testing::TestServer holder;
  ServerProcess run = start({"--listen", "127.0.0.1:" + std::to_string(holder.port()), "--data",
                             (dir_ / "data").string()});
  EXPECT_EQ(wait_exit(run.pid), 1);
  EXPECT_NE(read_file(run.log).find("server.start_failed"), std::string::npos)
      << read_file(run.log);
}

// The total size of the regular files below the folder, used to measure how much a request flood
// wrote.
std::uintmax_t bytes_under(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// symlink_status reads a link's own permissions, not its target's.
fs::perms perms_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// Counts occurrences, overlapping ones included, since the search restarts one byte past each
// match.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ExecutableTest, DataFoldersOthersMayWriteToAreRefusedAndNeverChanged) {
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  // World-writable with the sticky bit; the server must refuse it both directly and through a
  // symlink to it.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);  // like /tmp
  fs::create_directory_symlink(shared, dir_ / "link");
  for (const fs::path& folder : {shared, dir_ / "link"}) {
    SCOPED_TRACE(folder);
    ServerProcess run = start({"--listen", "127.0.0.1:0", "--data", folder.string()});
    EXPECT_EQ(wait_exit(run.pid), 1);
    const std::string log = read_file(run.log);
    EXPECT_NE(log.find("server.start_failed"), std::string::npos) << log;
    EXPECT_NE(log.find("others may write to it"), std::string::npos) << log;
    // The refusal is one line; start-up may log facts (the descriptor limit) before it.
    EXPECT_EQ(count_of(log, "\"level\":\"error\""), 1u) << log;
    // The refused folder keeps its permissions and gets no database, so a refusal changes nothing.
    EXPECT_EQ(perms_of(shared), fs::perms::all | fs::perms::sticky_bit);
    EXPECT_FALSE(fs::exists(shared / "skivra.db"));
  }

  const fs::path fresh = dir_ / "fresh" / "data";
  const fs::path port_file = dir_ / "port";
  // A folder that does not exist yet, nested in another new one, must be created with owner-only
  // permissions at both levels.
  ServerProcess run = start(
      {"--listen", "127.0.0.1:0", "--data", fresh.string(), "--port-file", port_file.string()});
  ASSERT_NE(wait_for_port(port_file), 0);
  EXPECT_EQ(perms_of(dir_ / "fresh"), fs::perms::owner_all);
  EXPECT_EQ(perms_of(fresh), fs::perms::owner_all);
  // The WAL and shared-memory files may not exist yet, so only the present ones are checked for
  // owner read and write.
  for (const char* name : {"skivra.db", "skivra.db-wal", "skivra.db-shm"}) {
    if (fs::exists(fresh / name)) {
      EXPECT_EQ(perms_of(fresh / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
  }
  kill(run.pid, SIGTERM);
  EXPECT_EQ(wait_exit(run.pid), 0);
}

// Starts one local-mode server for each test, and at teardown requires a SIGTERM to end it with
// status 0.
class RunningExecutableTest : public ExecutableTest {
 protected:
  void SetUp() override {
    ExecutableTest::SetUp();
    const fs::path port_file = dir_ / "port";
    run_ = start({"--local", "--listen", "127.0.0.1:0", "--data", (dir_ / "data").string(),
                  "--port-file", port_file.string()});
    port_ = wait_for_port(port_file);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    kill(run_.pid, SIGTERM);
    EXPECT_EQ(wait_exit(run_.pid), 0);
    ExecutableTest::TearDown();
  }

  ServerProcess run_;
  std::uint16_t port_ = 0;
};

TEST_F(RunningExecutableTest, ARebindingHostCannotReadTheMailbox) {
  const testing::Client client(port_);
  // Asks for a code for the address, so the mailbox has one to show.
  ASSERT_EQ(client.post("/api/auth/get-code", {{"email", "local@example.com"}}).code(), 0);
  // A Host header naming another host gets 421 with no code in the body; the OAuth path is refused
  // the same way.
  const auto foreign =
      client.get("/dev/mailbox?email=local@example.com", {{"Host", "attacker.example:8787"}});
  EXPECT_EQ(foreign.status, 421u);
  EXPECT_EQ(foreign.body.find("\"code\":\""), std::string::npos) << foreign.body;
  EXPECT_EQ(client.get("/o/oauth2/v2/auth?client_id=x", {{"Host", "attacker.example"}}).status,
            421u);
  // With a localhost Host and the server's port, the same request succeeds and shows a
  // six-character code.
  const auto own = client.get("/dev/mailbox?email=local@example.com",
                              {{"Host", "localhost:" + std::to_string(port_)}});
  EXPECT_EQ(own.status, 200u);
  EXPECT_EQ(own.json()["data"]["code"].get<std::string>().size(), 6u);
}

TEST_F(RunningExecutableTest, PasswordGuessingIsSlowed) {
  const testing::Client client(port_);
  int wrong = 0;
  std::optional<testing::Reply> slowed;
  // Up to 30 wrong passwords for one address. Replies with code 1001 count as answered wrong
  // guesses, and the first reply with any other code ends the loop.
  for (int i = 0; i < 30 && !slowed; ++i) {
    auto reply =
        client.post("/api/auth/sign-in-with-password",
                    {{"email", "victim@example.com"}, {"password", "guess" + std::to_string(i)}});
    if (reply.code() == 1001) {
      ++wrong;
    } else {
      slowed = reply;
    }
  }
  ASSERT_TRUE(slowed) << "30 wrong guesses in a row were all answered";
  // That first other reply must carry code 1006 and a Retry-After header, and at least six guesses
  // must have been answered before it.
  EXPECT_EQ(slowed->code(), 1006) << slowed->body;
  EXPECT_TRUE(slowed->header("Retry-After"));
  EXPECT_GE(wrong, 6);
  std::printf("password guesses answered before the first wait: %d\n", wrong);
}

TEST_F(RunningExecutableTest, AnAnalyticsFloodIsCutOff) {
  const testing::Client client(port_);
  const std::uintmax_t before = bytes_under(dir_ / "data");
  // Each event carries 15 KiB of padding, so 200 stored events would be close to 3 MiB.
  const nlohmann::json event = {
      {"type", "track"},
      {"payload", {{"name", "flood"}, {"properties", {{"pad", std::string(15 * 1024, 'p')}}}}}};
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    // Every reply must be either 200 or 429.
    const auto reply = client.post("/api/analytics/track", event);
    if (reply.status == 200) {
      ++accepted;
    } else {
      EXPECT_EQ(reply.status, 429u);
      ++refused;
    }
  }
  const std::uintmax_t written = bytes_under(dir_ / "data") - before;
  std::printf("analytics flood: %d accepted, %d refused, %ju bytes written\n", accepted, refused,
              written);
  // At most 20 events may be accepted and at least 180 refused, with less than 4 MiB added to the
  // data folder.
  EXPECT_LE(accepted, 20);
  EXPECT_GE(refused, 180);
  EXPECT_LT(written, 4u * 1024 * 1024);
}

}  // namespace
}  // namespace skivra::server
