// The skivra-server executable as another process sees it: options, the
// port file, answering, and a clean stop on SIGTERM and SIGINT.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "testing/test_server.hpp"

extern char** environ;

namespace skivra::server {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  fs::path log;
};

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("skivra-server-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Child start(std::vector<std::string> args) {
    Child run;
    run.log = dir_ / ("stderr-" + std::to_string(runs_++));
    std::vector<std::string> argv = {SKIVRA_SERVER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&run.pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }

  // Exit status, or -1 when the process had to be killed after `limit`.
  static int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::uint16_t wait_for_port(const fs::path& file) {
    for (int i = 0; i < 2000; ++i) {
      const std::string text = read(file);
      if (!text.empty() && text.back() == '\n') return static_cast<std::uint16_t>(std::stoi(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no port file";
    return 0;
  }

  fs::path dir_;
  int runs_ = 0;
};

TEST_F(ExecutableTest, ServesAndStopsCleanlyOnEitherSignal) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const fs::path port_file = dir_ / "port";
    fs::remove(port_file);
    Child run = start({"--local", "--listen", "127.0.0.1:0", "--data", (dir_ / "data").string(),
                       "--port-file", port_file.string()});
    const std::uint16_t port = wait_for_port(port_file);
    ASSERT_NE(port, 0);
    const testing::Client client(port);
    EXPECT_EQ(client.post("/api/auth/login", {{"email", "exe@example.com"}}).code(), 0);
    EXPECT_EQ(client.get("/dev/mailbox?email=exe@example.com").code(), 0);
    kill(run.pid, signal_number);
    EXPECT_EQ(wait_exit(run.pid), 0);
    const std::string log = read(run.log);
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
    Child run = start(args);
    EXPECT_EQ(wait_exit(run.pid), c.status);
    EXPECT_NE(read(run.log).find(c.message), std::string::npos) << read(run.log);
  }
  Child help = start({"--help"});
  EXPECT_EQ(wait_exit(help.pid), 0);
}

TEST_F(ExecutableTest, ReportsAPortInUse) {
  testing::TestServer holder;
  Child run = start({"--listen", "127.0.0.1:" + std::to_string(holder.port()), "--data",
                     (dir_ / "data").string()});
  EXPECT_EQ(wait_exit(run.pid), 1);
  EXPECT_NE(read(run.log).find("server.start_failed"), std::string::npos) << read(run.log);
}

}  // namespace
}  // namespace skivra::server
