// The executable under abuse, from outside: a flood of password sign-ins,
// a stop with a full queue and hung clients, and running out of descriptors.
// Figures are printed, not asserted against a clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <utility>

#include "testing/server_process.hpp"
#include "testing/test_server.hpp"

namespace skivra::server {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Json;

constexpr std::string_view kEmail = "flood-target@example.com";
constexpr std::string_view kPassword = "correct-horse-7";
// The most tries real_sign_in makes before giving up.
constexpr int kMaxAttempts = 10;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A blocking loopback connection. The flood comes from 127.0.0.2 so that it
// is a different client address from the real user at 127.0.0.1.
class Connection {
 public:
  // Binding to `from` with port 0 picks the source address and lets the system choose the port.
  // Only a successful bind and connect mark the connection as usable.
  Connection(std::uint16_t port, const char* from) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // The 30 s receive timeout bounds read_all when the server never answers.
    const timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~Connection() { close(); }
  // Takes the descriptor and leaves -1 behind, so only one object closes it.
  Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) const {
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE. A partial
    // send counts as failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes or 30 s pass; enough for one answer
  // sent with Connection: close.
  std::string read_all() const {
    std::string received;
    char chunk[4096];
    // Stops on 0, when the server has closed, or on -1, on timeout or error.
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, n);
    return received;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a later close() or the destructor do nothing.
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string password_request(std::string_view email, std::string_view password) {
  const std::string body = Json{{"email", email}, {"password", password}}.dump();
  // Connection: close makes the server end the connection after its answer, which is what read_all
  // waits for. Content-Length is the JSON body's size.
  return "POST /api/auth/sign-in-with-password HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class LimitsTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& args,
             std::optional<testing::DescriptorLimit> limit = std::nullopt) {
    // A port of 0 means the server did not come up; its log is printed then.
    server_.emplace(SKIVRA_SERVER_BINARY, args, limit);
    port_ = server_->port();
    ASSERT_NE(port_, 0) << server_->log();
  }

  void give_password() const {
    const testing::Client client(port_);
    ASSERT_EQ(client.post("/api/auth/get-code", {{"email", kEmail}}).code(), 0);
    // Each call reads the mailbox again, so the second use gets the code sent for the password
    // reset.
    const auto mailed = [&] {
      return client.get("/dev/mailbox?email=" + std::string(kEmail)).json()["data"]["code"];
    };
    const Json signed_in =
        client.post("/api/auth/sign-in-with-code", {{"email", kEmail}, {"code", mailed()}}).json();
    const std::string token = signed_in["data"]["access_token"].get<std::string>();
    ASSERT_EQ(
        client.request("POST", "/api/auth/get-reset-password-code", "", testing::bearer(token))
            .code(),
        0);
    ASSERT_EQ(client
                  .put("/api/auth/password", {{"code", mailed()}, {"new_password", kPassword}},
                       testing::bearer(token))
                  .code(),
              0);
  }

  // The real user's sign-in, waiting as Retry-After says when refused for
  // load. Returns the final reply and counts the attempts.
  testing::Reply real_sign_in(int& attempts) const {
    const testing::Client client(port_);
    testing::Reply reply;
    // Retries only on 503. After kMaxAttempts refusals the last reply is returned and attempts is
    // one past the limit.
    for (attempts = 1; attempts <= kMaxAttempts; ++attempts) {
      reply = client.post("/api/auth/sign-in-with-password",
                          {{"email", kEmail}, {"password", kPassword}});
      if (reply.status != 503) break;
      // Waits the number of seconds the server asked for. The header must be present.
      std::this_thread::sleep_for(
          std::chrono::seconds(std::stoi(reply.header("Retry-After").value())));
    }
    return reply;
  }

  std::optional<testing::RunningServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(LimitsTest, HashingFloodGets503sWhileARealSignInSucceeds) {
  start({"--workers", "2"});
  give_password();

  // Clients that send a sign-in and hang up at once: their work is dropped.
  for (int i = 0; i < 300; ++i) {
    Connection flood(port_, "127.0.0.2");
    ASSERT_TRUE(flood.connected());
    flood.send(password_request("nobody" + std::to_string(i) + "@example.com", "guess"));
  }
  int attempts = 0;
  auto started = Clock::now();
  const testing::Reply after_hangups = real_sign_in(attempts);
  const double hangup_latency = seconds_since(started);
  EXPECT_EQ(after_hangups.code(), 0) << after_hangups.body;
  std::printf("[figure] real sign-in after 300 hung-up sign-ins: %.3f s, %d attempt(s)\n",
              hangup_latency, attempts);

  // Clients that wait for their answers: beyond the queue they get 503.
  std::vector<Connection> waiting;
  // These 200 stay open and wait, all from the flood address.
  for (int i = 0; i < 200; ++i) {
    waiting.emplace_back(port_, "127.0.0.2");
    ASSERT_TRUE(waiting.back().connected());
    waiting.back().send(password_request("waiting" + std::to_string(i) + "@example.com", "guess"));
  }
  started = Clock::now();
  const testing::Reply during_flood = real_sign_in(attempts);
  const double flood_latency = seconds_since(started);
  EXPECT_EQ(during_flood.code(), 0) << during_flood.body;
  int busy = 0;
  int refused = 0;
  for (const Connection& connection : waiting) {
    // Each answer is read in full, since the server closes after it.
    const std::string answer = connection.read_all();
    if (answer.starts_with("HTTP/1.1 503 ")) {
      ++busy;
      // A refused request must carry a one-second Retry-After and a JSON code of 503.
      EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("\"code\":503"), std::string::npos) << answer;
    } else if (answer.starts_with("HTTP/1.1 200 ")) {
      // A 200 here means the request was handled; the password was wrong.
      ++refused;  // handled: a wrong password
    } else {
      ADD_FAILURE() << answer.substr(0, 200);
    }
  }
  // At least one waiting client must have been turned away.
  EXPECT_GT(busy, 0);
  std::printf(
      "[figure] real sign-in among 200 waiting sign-ins: %.3f s, %d attempt(s); "
      "%d answered 503, %d handled\n",
      flood_latency, attempts, busy, refused);
  // VmHWM is the process's peak resident memory.
  std::printf("[figure] server peak resident memory: %s\n",
              testing::proc_status(server_->pid(), "VmHWM").c_str());
  std::printf("[figure] SIGTERM after the flood: %.3f s\n", server_->terminate());
}

TEST_F(LimitsTest, StopsPromptlyWithAFullQueueAndHungClients) {
  start({"--workers", "1"});
  // Clients that send a sign-in and never read, and clients stuck in the
  // middle of their headers.
  std::vector<Connection> hung;
  for (int i = 0; i < 300; ++i) {
    hung.emplace_back(port_, "127.0.0.2");
    ASSERT_TRUE(hung.back().connected());
    hung.back().send(password_request("hung" + std::to_string(i) + "@example.com", "guess"));
  }
  for (int i = 0; i < 50; ++i) {
    hung.emplace_back(port_, "127.0.0.2");
    // Headers without their closing blank line, so these requests never end.
    hung.back().send("POST /api/auth/sign-in-with-password HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // Gives the server time to accept and queue the connections before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double stop_seconds = server_->terminate();
  std::printf("[figure] SIGTERM with a full queue and hung clients: %.3f s\n", stop_seconds);
  // A negative figure means the server did not stop within 20 s.
  EXPECT_GE(stop_seconds, 0) << "not stopped within 20 s";
  EXPECT_NE(server_->log().find("\"event\":\"server.stopped\""), std::string::npos);
}

TEST_F(LimitsTest, OutOfDescriptorsTheListenerBacksOffAndRecovers) {
  // A soft limit below the hard one, which start-up raises; a connection cap
  // above what the descriptors allow.
  start({"--max-connections", "1000"}, testing::DescriptorLimit{40, 64});
  const std::string limits =
      testing::read_file("/proc/" + std::to_string(server_->pid()) + "/limits");
  const auto line = limits.find("Max open files");
  ASSERT_NE(line, std::string::npos);
  // The "Max open files" line lists the soft limit, then the hard one.
  std::istringstream values(limits.substr(line + std::string_view("Max open files").size()));
  int soft = 0;
  int hard = 0;
  values >> soft >> hard;
  EXPECT_EQ(soft, 64);
  EXPECT_EQ(hard, 64);

  std::vector<Connection> burst;
  // 100 connections are more than the 64 descriptors allowed. The connects can still succeed while
  // the server cannot accept them.
  for (int i = 0; i < 100; ++i) {
    burst.emplace_back(port_, "127.0.0.2");
    ASSERT_TRUE(burst.back().connected());
  }
  // Lets the server reach the out-of-descriptors state before CPU is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = testing::cpu_seconds(server_->pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double used = testing::cpu_seconds(server_->pid()) - before;
  std::printf("[figure] CPU used in 2 s while out of descriptors: %.3f s\n", used);
  // Spinning on accept costs a core; backing off costs next to nothing.
  EXPECT_LT(used, 0.5);

  // Closing the burst frees descriptors. A 404 for an unknown path within 10 s shows the listener
  // accepts again.
  burst.clear();
  const auto asked = Clock::now();
  const testing::RawReply reply = testing::Client(port_).exchange(
      "GET /api/nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", std::chrono::seconds(10));
  std::printf("[figure] first request after the burst answered in %.3f s\n", seconds_since(asked));
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 404 ")) << reply.bytes;
  EXPECT_GE(server_->terminate(), 0);
}

}  // namespace
}  // namespace skivra::server
