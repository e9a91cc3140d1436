// The skivra-server executable as another process sees it: options, the
// port file, answering, and a clean stop on SIGTERM and SIGINT.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>

#include "testing/server_process.hpp"
#include "testing/test_server.hpp"

namespace skivra::server {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::ServerProcess;
using testing::wait_exit;

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("skivra-server-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ServerProcess start(const std::vector<std::string>& args) {
    return testing::spawn_server(SKIVRA_SERVER_BINARY, args,
                                 dir_ / ("stderr-" + std::to_string(runs_++)));
  }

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
    fs::remove(port_file);
    ServerProcess run = start({"--local", "--listen", "127.0.0.1:0", "--data",
                               (dir_ / "data").string(), "--port-file", port_file.string()});
    const std::uint16_t port = wait_for_port(port_file);
    ASSERT_NE(port, 0);
    const testing::Client client(port);
    EXPECT_EQ(client.post("/api/auth/login", {{"email", "exe@example.com"}}).code(), 0);
    EXPECT_EQ(client.get("/dev/mailbox?email=exe@example.com").code(), 0);
    kill(run.pid, signal_number);
    EXPECT_EQ(wait_exit(run.pid), 0);
    const std::string log = read_file(run.log);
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--data", (dir_ / "data").string()});
    ServerProcess run = start(args);
    EXPECT_EQ(wait_exit(run.pid), c.status);
    EXPECT_NE(read_file(run.log).find(c.message), std::string::npos) << read_file(run.log);
  }
  ServerProcess help = start({"--help"});
  EXPECT_EQ(wait_exit(help.pid), 0);
}

TEST_F(ExecutableTest, ReportsAPortInUse) {
  testing::TestServer holder;
  ServerProcess run = start({"--listen", "127.0.0.1:" + std::to_string(holder.port()), "--data",
                             (dir_ / "data").string()});
  EXPECT_EQ(wait_exit(run.pid), 1);
  EXPECT_NE(read_file(run.log).find("server.start_failed"), std::string::npos)
      << read_file(run.log);
}

}  // namespace
}  // namespace skivra::server
