/*
 * Tests the hand-over frame format and the single-instance facility end to end. The frame tests
 * feed HandoverReader whole, byte by byte and with bad headers. The facility tests run in a fresh
 * private temporary directory with short timeouts. TestApp stands in for App: it queues dispatched
 * tasks, and its pump_until runs the GLib default context and those tasks on the test thread.
 * first() starts an instance that records what it receives, and launch_again() runs a second
 * instance on another thread while the test thread pumps. Root-only tests fork a child that
 * switches to another user.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace skivra::shell::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = HandoverReader::State;

// Builds the same socket address the facility binds, for tests that connect or bind by hand.
sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

// In a forked child: become an unprivileged user and open a Unix socket.
int stranger_socket() {
  // The group is changed first because, once setuid drops root, the process could no longer change
  // it. On failure the child exits with 2, so the parent sees a nonzero status.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
  return ::socket(AF_UNIX, SOCK_STREAM, 0);
}

TEST(HandoverFrame, ReadsAFrameThatArrivesInPieces) {
  // The length is given explicitly so the trailing NUL is part of the text, which shows the frame
  // carries arbitrary bytes.
  const std::string text = std::string("/home/u|/usr/bin/skivra|skivra://x\0", 35);
  const std::string frame = frame_handover(text);
  ASSERT_EQ(frame.size(), kHandoverHeaderBytes + text.size());
  // The last four header bytes are the length, 35 (0x23), in big-endian order.
  EXPECT_EQ(frame.substr(0, 8), std::string("\x00\x00\x06\x06\x00\x00\x00\x23", 8));

  HandoverReader whole;
  // Bytes after the frame do not change the result or the text.
  EXPECT_EQ(whole.feed(frame + "trailing bytes are ignored"), State::kDone);
  EXPECT_EQ(whole.text(), text);

  HandoverReader bytewise;
  // Every byte but the last of the 43-byte frame leaves the reader waiting.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_EQ(bytewise.feed(frame.substr(i, 1)), State::kNeedMore) << i;
  }
  EXPECT_EQ(bytewise.feed(frame.substr(frame.size() - 1)), State::kDone);
  EXPECT_EQ(bytewise.text(), text);

  HandoverReader empty;
  // An empty text completes as soon as its 8-byte header is in.
  EXPECT_EQ(empty.feed(frame_handover("")), State::kDone);
  EXPECT_EQ(empty.text(), "");
}

TEST(HandoverFrame, RefusesOtherKindsAndOversizedMessagesFromTheHeader) {
  struct Case {
    std::string header;
    std::string reason;
  };
  // The cases are a wrong kind, plain text in place of a header, a length of 1048577 (one past
  // kMaxHandoverBytes), and the largest 32-bit length.
  const std::vector<Case> cases = {
      {std::string("\x00\x00\x06\x07\x00\x00\x00\x01", 8), "not a hand-over message"},
      {std::string("GET / HT", 8), "not a hand-over message"},
      {std::string("\x00\x00\x06\x06\x00\x10\x00\x01", 8), "too large (1048577 bytes)"},
      {std::string("\x00\x00\x06\x06\xff\xff\xff\xff", 8), "too large (4294967295 bytes)"},
  };
  for (const auto& c : cases) {
    HandoverReader reader;
    EXPECT_EQ(reader.feed(c.header), State::kRejected);
    EXPECT_EQ(reader.reason(), c.reason);
    // A rejected reader stays rejected whatever arrives next.
    EXPECT_EQ(reader.feed("more"), State::kRejected);
  }
  HandoverReader largest;
  // A length of exactly kMaxHandoverBytes, 1048576, is accepted and the reader waits for the text.
  EXPECT_EQ(largest.feed(std::string("\x00\x00\x06\x06\x00\x10\x00\x00", 8)), State::kNeedMore);
}

// An App that queues dispatched tasks for the test to run.
class TestApp : public App {
 public:
  // Guarded so that tasks can be queued from any thread while pump_until swaps them out.
  void dispatch(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Records the status instead of ending the process. -1 means exit was never called.
  void exit(int status) override { exit_status = status; }
  Window* window(std::string_view) override { return nullptr; }
  std::vector<Monitor> monitors() const override { return {}; }
  std::optional<Monitor> primary_monitor() const override { return std::nullopt; }
  void emit(std::string_view, const Json&) override {}
  ListenerId listen(std::string, EventHandler) override { return 0; }
  void unlisten(ListenerId) override {}

  // Runs the GLib loop and the queued tasks until `done` or a timeout.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Non-blocking, so the loop below checks done and the deadline after every pass.
      g_main_context_iteration(nullptr, FALSE);
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        // Tasks are swapped out under the lock and run outside it, so a task may dispatch again
        // without deadlocking.
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      // Keeps the loop from spinning at full speed while nothing is ready.
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::atomic<int> exit_status{-1};

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the directory with mode 0700, which passes private_directory's check.
    char pattern[] = "/tmp/skivra-si-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  SingleInstanceOptions options(std::string handover) {
    SingleInstanceOptions o;
    o.identifier = "io.skivra.test";
    o.handover = std::move(handover);
    o.runtime_dir = dir_;
    // Short timeouts keep the failure cases quick: 300 ms for a peer and 200 ms for a first
    // instance that is not listening.
    o.peer_timeout = 300ms;
    o.connect_patience = 200ms;
    // Guarded because a second instance logs from the launcher thread while the test thread reads.
    o.log_line = [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    };
    return o;
  }

  // The first instance: records what it receives and on which thread.
  std::unique_ptr<Facility> first(TestApp& app) {
    auto o = options("unused");
    // The thread id lets a test check that delivery happens on the thread that pumps the loop.
    o.on_handover = [this](App&, std::string text) {
      received_.push_back(std::move(text));
      received_on_ = std::this_thread::get_id();
    };
    auto facility = make_single_instance(std::move(o));
    EXPECT_TRUE(facility->start(app));
    EXPECT_EQ(app.exit_status, -1) << "the first instance carries on";
    return facility;
  }

  // Starts a later launch on its own thread (it blocks until answered) while
  // the first one's loop runs here.
  int launch_again(TestApp& first_app, const std::string& handover) {
    TestApp second_app;
    auto second = make_single_instance(options(handover));
    std::atomic<bool> finished{false};
    // start() blocks in hand_over until the acknowledgement arrives, and that is sent only while
    // this thread pumps the first instance. On one thread the hand-over would time out.
    std::thread launcher([&] {
      EXPECT_TRUE(second->start(second_app));
      finished = true;
    });
    EXPECT_TRUE(first_app.pump_until([&] { return finished.load(); }));
    launcher.join();
    // The received text is delivered through a queued task, so pumping continues after the
    // launcher ends. With done always false this runs the full 50 ms.
    first_app.pump_until([] { return false; }, 50ms);  // deliver queued hand-overs
    return second_app.exit_status;
  }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  bool logged(std::string_view part) {
    for (const auto& line : log()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Connects to the first instance and sends raw bytes.
  int raw_client(std::string_view bytes) {
    // Sends bytes without framing or waiting for an acknowledgement, so a test can feed the first
    // instance anything.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(socket_path());
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    return fd;
  }

  // These names mirror the ones start() builds from the identifier.
  fs::path socket_path() const { return dir_ / "io.skivra.test-siw.sock"; }
  fs::path lock_path() const { return dir_ / "io.skivra.test-sim.lock"; }

  fs::path dir_;
  std::vector<std::string> received_;
  std::thread::id received_on_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsOverAndEnds) {
  TestApp app;
  auto running = first(app);
  // 55 bytes, including a trailing NUL, delivered unchanged.
  const std::string text("/home/u|/usr/bin/skivra|skivra://checkout-return?a=%2F\0", 55);
  EXPECT_EQ(launch_again(app, text), 0);
  EXPECT_EQ(received_, std::vector<std::string>{text});
  EXPECT_EQ(received_on_, std::this_thread::get_id()) << "delivered on the loop's thread";
  // The same running instance also accepts a second hand-over.
  EXPECT_EQ(launch_again(app, "second"), 0);
  EXPECT_EQ(received_.back(), "second");
  // A confirmed hand-over leaves nothing in the log on either side.
  EXPECT_TRUE(log().empty());
}

TEST_F(SingleInstanceTest, TheNextLaunchAfterTheFirstEndsBecomesTheFirst) {
  {
    TestApp app;
    auto running = first(app);
  }
  // The destructor at the end of the block unlinked the socket and released the lock.
  EXPECT_FALSE(fs::exists(socket_path())) << "the socket goes with its instance";
  TestApp app;
  auto running = first(app);
  EXPECT_EQ(launch_again(app, "x"), 0);
  EXPECT_EQ(received_, std::vector<std::string>{"x"});
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsReplaced) {
  {
    // Bound but never listened on, so a connect to it would be refused. listen_on must unlink it
    // before its own bind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(socket_path());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  TestApp app;
  auto running = first(app);
  EXPECT_EQ(launch_again(app, "after crash"), 0);
  EXPECT_EQ(received_, std::vector<std::string>{"after crash"});
}

TEST_F(SingleInstanceTest, UnreachableFirstInstanceMeansStartingAlone) {
  // Something holds the lock but nobody listens.
  const int holder = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Holding the lock sends start() down the hand-over path. connect_to then finds no socket and
  // gives up after connect_patience.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  TestApp app;
  auto second = make_single_instance(options("lost"));
  // start() still reports success, and only the log and the unchanged exit status show that it
  // started alone.
  ASSERT_TRUE(second->start(app));
  EXPECT_EQ(app.exit_status, -1);
  EXPECT_TRUE(logged("Could not reach the running instance, starting on its own"));
  ::close(holder);
}

TEST_F(SingleInstanceTest, ADirectoryOthersCanEnterIsNotUsed) {
  // With 0755, the & 0077 check fails before any lock file is created.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  TestApp app;
  auto facility = make_single_instance(options("x"));
  ASSERT_TRUE(facility->start(app));
  EXPECT_EQ(app.exit_status, -1);
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_TRUE(logged("is not a private directory of this user"));
}

TEST_F(SingleInstanceTest, BadMessagesAreIgnoredAndTheInstanceKeepsWorking) {
  TestApp app;
  auto running = first(app);
  struct Case {
    std::string bytes;
    std::string logged;
  };
  // The cases are a wrong kind, a length far above kMaxHandoverBytes, a frame that promises 9
  // bytes but sends 3, and a connection that sends nothing until peer_timeout passes.
  const std::vector<Case> cases = {
      {std::string("\x00\x00\x06\x07\x00\x00\x00\x02hi", 10), "not a hand-over message"},
      {std::string("\x00\x00\x06\x06\x7f\x00\x00\x00", 8), "too large"},
      {std::string("\x00\x00\x06\x06\x00\x00\x00\x09"
                   "cut",
                   11),
       "incomplete"},
      {"", "did not arrive in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    const int fd = raw_client(c.bytes);
    // Shutting down the write side makes the server's recv return 0 before the frame is complete.
    if (c.logged == "incomplete") ::shutdown(fd, SHUT_WR);
    // The timeout case takes about peer_timeout, 300 ms, to be logged.
    EXPECT_TRUE(app.pump_until([&] { return logged(c.logged); }));
    ::close(fd);
  }
  EXPECT_TRUE(received_.empty());
  // After every bad client has been dropped, a real hand-over still goes through.
  EXPECT_EQ(launch_again(app, "still here"), 0);
  EXPECT_EQ(received_, std::vector<std::string>{"still here"});
}

TEST_F(SingleInstanceTest, TooLongArgumentsStartAlone) {
  TestApp app;
  auto running = first(app);
  TestApp later;
  // One byte over the limit. hand_over refuses it before connecting, so the running instance
  // receives nothing.
  auto second = make_single_instance(options(std::string(kMaxHandoverBytes + 1, 'a')));
  ASSERT_TRUE(second->start(later));
  EXPECT_EQ(later.exit_status, -1);
  EXPECT_TRUE(logged("the arguments are too long"));
}

// Needs root to act as another user; CI runs the tests as root.
TEST_F(SingleInstanceTest, AnotherUserCannotHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  TestApp app;
  auto running = first(app);
  // Open the way on purpose, so only the credential check stands.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // Other users need search permission on the directory and write permission on the socket to
  // connect, so only the peer credential check is left to refuse them.
  ASSERT_EQ(::chmod(socket_path().c_str(), 0777), 0);
  const std::string frame = frame_handover("/|/usr/bin/skivra|skivra://checkout-return");
  const pid_t child = ::fork();
  if (child == 0) {
    // The child switches user before connecting, so the peer uid seen by the server is the uid it
    // switched to.
    const int fd = stranger_socket();
    const sockaddr_un address = address_of(socket_path());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      ::_exit(3);
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // The child exits 0 only if no acknowledgement byte arrives. The server closes the connection
    // unanswered, so recv returns 0.
    char ack;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 4 : 0);  // no answer for a stranger
  }
  // 65534 is the uid the child switched to in stranger_socket.
  EXPECT_TRUE(app.pump_until([&] { return logged("from another user (65534)"); }));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  // Runs any queued tasks, so a hand-over that had been accepted would appear in received_ before
  // the check below.
  app.pump_until([] { return false; }, 50ms);
  EXPECT_TRUE(received_.empty());
}

// The later launch refuses to give its arguments to a socket of another user.
TEST_F(SingleInstanceTest, ALaterLaunchOnlyTalksToItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  // Holding the lock sends start() straight to the hand-over path.
  const int holder = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Opened so the child, as another user, can bind its socket in the directory.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  int ready[2];
  // The pipe tells the parent the child is listening, so connect reaches the child's socket on the
  // first try.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = stranger_socket();
    const sockaddr_un address = address_of(socket_path());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
    ::listen(fd, 1);
    (void)!::write(ready[1], "r", 1);
    // The child exits 4 if any byte arrives. hand_over closes the connection after the uid check
    // fails, so recv returns 0.
    const int peer = ::accept(fd, nullptr, nullptr);
    char byte;
    ::_exit(::recv(peer, &byte, 1, 0) > 0 ? 4 : 0);  // nothing may arrive
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Made private again before start(), since private_directory refuses a directory others can
  // enter.
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  TestApp app;
  auto second = make_single_instance(options("/|/usr/bin/skivra|secret"));
  ASSERT_TRUE(second->start(app));
  EXPECT_EQ(app.exit_status, -1);
  EXPECT_TRUE(logged("the socket belongs to another user"));
  second.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(holder);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace skivra::shell::gtk
