/*
 * Keeps one running instance per user. start() takes a non-blocking flock on a lock file in a
 * private runtime directory. The holder listens on a Unix socket beside it. A process that finds
 * the lock taken connects, sends its framed text, waits briefly for a one-byte acknowledgement and
 * calls App::exit(0). The listening side runs on GLib sources: the listener watch accepts peers,
 * each peer becomes a Client with a read watch and a timeout, and HandoverReader reassembles the
 * frame across reads. Received text reaches on_handover through App::dispatch, and failures are
 * logged while the process carries on alone.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

namespace skivra::shell::gtk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Serves as both the listen backlog and the most clients read at once. Peers accepted beyond it
// are closed unanswered.
constexpr std::size_t kMaxClients = 8;
// The single byte sent back once a frame has been read in full.
constexpr char kAck = '\x06';

std::string errno_text(int err) { return std::strerror(err); }

// Owns one descriptor and closes it on destruction or reset. A move leaves the source at -1, so no
// descriptor is closed twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Appends the most significant byte first. For example, 35 becomes the bytes 0, 0, 0, 35.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Reads the first four bytes of in as a big-endian value, so callers must pass at least four
// bytes.
std::uint32_t get_u32(std::string_view in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// The runtime directory must belong to this user alone: the lock and the
// socket in it decide who receives the arguments of later launches.
Result<fs::path> private_directory(const SingleInstanceOptions& o) {
  // An explicit runtime_dir skips both the environment and the /tmp fallback, but it still faces
  // the ownership check below.
  fs::path dir = o.runtime_dir;
  if (dir.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or unset XDG_RUNTIME_DIR is not used.
    if (runtime != nullptr && runtime[0] == '/') {
      dir = runtime;
    } else {
      dir = fs::path("/tmp") / (o.identifier + "-" + std::to_string(::geteuid()));
      // EEXIST is tolerated because the directory may remain from an earlier run. The lstat checks
      // below decide whether it is usable.
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected("Cannot create " + dir.string() + ": " + errno_text(errno));
      }
    }
  }
  struct stat st {};
  // lstat rather than stat, so a symlink in place of the directory fails S_ISDIR instead of being
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected("Cannot read " + dir.string() + ": " + errno_text(errno));
  }
  // Only owner permission bits may be set. For example, mode 0755 gives 0755 & 0077 = 0055, which
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
    return std::unexpected(dir.string() + " is not a private directory of this user");
  }
  return dir;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path has a fixed size and needs room for the terminating NUL, so a path exactly as long as
  // the array is refused.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected("The socket path " + text + " is too long");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Asks the kernel for the user of the process at the other end. Callers treat nullopt like a
// different user.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// An interrupted poll restarts with the full timeout. Returns false on timeout or on a poll error.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

class SingleInstance final : public Facility {
 public:
  explicit SingleInstance(SingleInstanceOptions options) : o_(std::move(options)) {}
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  std::string_view name() const override { return "single-instance"; }
  Status start(App& app) override;

 private:
  // One accepted connection with its own read watch and timeout source. Both sources hold a raw
  // pointer to this Client, which stays at a stable heap address until drop().
  struct Client {
    SingleInstance* owner;
    UniqueFd fd;
    HandoverReader reader;
    guint watch = 0;
    guint timer = 0;
  };

  void log(const std::string& line) const {
    if (o_.log_line) o_.log_line(line);
  }
  Status listen_on(const fs::path& socket_path);
  // True when the running instance took the text.
  bool hand_over(const fs::path& socket_path);
  Result<UniqueFd> connect_to(const sockaddr_un& address) const;

  static gboolean accept_ready(gint fd, GIOCondition condition, gpointer self);
  static gboolean client_ready(gint fd, GIOCondition condition, gpointer client);
  static gboolean client_timed_out(gpointer client);
  void accept_one();
  void read_from(Client& client, GIOCondition condition);
  void drop(Client& client);

  SingleInstanceOptions o_;
  App* app_ = nullptr;
  UniqueFd lock_;
  UniqueFd listener_;
  fs::path socket_path_;
  guint accept_watch_ = 0;
  std::list<std::unique_ptr<Client>> clients_;
  // Queued hand-over tasks hold only a weak pointer, so a task that runs after destruction finds
  // it expired and does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for queued hand-overs
};

// Client sources are removed before the listener watch, so no GLib callback fires into a destroyed
// object.
SingleInstance::~SingleInstance() {
  while (!clients_.empty()) drop(*clients_.front());
  if (accept_watch_ != 0) g_source_remove(accept_watch_);
  if (listener_) {
    // The socket goes before the lock, so the next first instance never
    // loses its fresh socket to this clean-up.
    ::unlink(socket_path_.c_str());
    listener_.reset();
  }
  // Closing the descriptor releases the flock, which lets the next launch become the first
  // instance.
  lock_.reset();
}

Status SingleInstance::start(App& app) {
  app_ = &app;
  // Every path below returns success, so trouble with single-instance setup is only logged and
  // never stops the app from starting.
  auto dir = private_directory(o_);
  if (!dir) {
    log("Single instance unavailable, starting on its own: " + dir.error());
    return {};
  }
  const fs::path lock_path = *dir / (o_.identifier + "-sim.lock");
  const fs::path socket_path = *dir / (o_.identifier + "-siw.sock");

  // O_NOFOLLOW makes the open fail if the lock path is a symlink. Only the flock on this file
  // matters, not its contents.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    log("Single instance unavailable, starting on its own: " + lock_path.string() + ": " +
        errno_text(errno));
    return {};
  }
  // Success means no other process holds the lock. This one becomes the first instance and keeps
  // the descriptor for its lifetime.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    lock_ = std::move(lock);
    // If listening fails, this process still holds the lock. Later launches then cannot connect
    // and start on their own.
    if (auto listening = listen_on(socket_path); !listening) {
      log("Later launches cannot hand over: " + listening.error());
    }
    return {};
  }
  // Only EWOULDBLOCK means another instance holds the lock.
  if (errno != EWOULDBLOCK) {
    log("Single instance unavailable, starting on its own: " + errno_text(errno));
    return {};
  }
  // Blocks this thread for up to connect_patience plus the peer timeouts of sending and of waiting
  // for the acknowledgement.
  if (hand_over(socket_path)) {
    app.exit(0);  // the running instance has it; this one ends before any window exists
  }
  return {};
}

Status SingleInstance::listen_on(const fs::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  // Left behind by a first instance that crashed; we hold the lock now.
  ::unlink(socket_path.c_str());
  // Non-blocking, so accept4 returns at once when a peer has already left instead of stalling the
  // main loop.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected("socket: " + errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return std::unexpected("bind " + socket_path.string() + ": " + errno_text(errno));
  }
  // Stored before listen(), so the destructor still unlinks the bound file even when listen fails
  // below.
  socket_path_ = socket_path;
  listener_ = std::move(fd);
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener_.get(), static_cast<int>(kMaxClients)) != 0) {
    return std::unexpected("listen: " + errno_text(errno));
  }
  // The id is kept so the destructor can remove the source. accept_ready keeps it installed.
  accept_watch_ = g_unix_fd_add(listener_.get(), G_IO_IN, accept_ready, this);
  return {};
}

gboolean SingleInstance::accept_ready(gint, GIOCondition, gpointer self) {
  static_cast<SingleInstance*>(self)->accept_one();
  return G_SOURCE_CONTINUE;
}

void SingleInstance::accept_one() {
  // Accepted descriptors are non-blocking, so read_from can drain them until EAGAIN.
  UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;  // the peer gave up already
  const auto uid = peer_uid(fd.get());
  // A refused peer's descriptor closes when fd leaves scope, so that peer never gets an
  // acknowledgement.
  if (!uid || *uid != ::geteuid()) {
    log("Ignored a hand-over from another user (" +
        (uid ? std::to_string(*uid) : std::string("unknown")) + ")");
    return;
  }
  if (clients_.size() >= kMaxClients) {
    log("Ignored a hand-over: too many at once");
    return;
  }
  auto client = std::make_unique<Client>();
  client->owner = this;
  client->fd = std::move(fd);
  Client* raw = client.get();
  // Also watching HUP and ERR lets read_from notice a peer that closed before finishing its frame.
  client->watch = g_unix_fd_add(
      raw->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), client_ready, raw);
  // Drops a client that has not completed its frame within peer_timeout, even if it keeps the
  // connection open.
  client->timer = g_timeout_add(static_cast<guint>(o_.peer_timeout.count()), client_timed_out, raw);
  clients_.push_back(std::move(client));
}

gboolean SingleInstance::client_ready(gint, GIOCondition condition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  client->owner->read_from(*client, condition);
  return G_SOURCE_CONTINUE;  // read_from removes the source itself when done
}

gboolean SingleInstance::client_timed_out(gpointer data) {
  auto* client = static_cast<Client*>(data);
  client->timer = 0;  // this source ends with the return below
  client->owner->log("Ignored a hand-over that did not arrive in time");
  // drop() sees timer as 0, so it does not remove the source that is running now.
  client->owner->drop(*client);
  return G_SOURCE_REMOVE;
}

void SingleInstance::read_from(Client& client, GIOCondition condition) {
  // A frame can take several recv calls. Reading stops as soon as the reader leaves kNeedMore.
  char buffer[64 * 1024];
  while (client.reader.state() == HandoverReader::State::kNeedMore) {
    const ssize_t got = ::recv(client.fd.get(), buffer, sizeof(buffer), 0);
    if (got > 0) {
      client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN means everything sent so far has been consumed, so this waits for the next callback
    // unless the peer has hung up and no more bytes can come.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !(condition & G_IO_HUP)) return;
    // Reached on recv returning 0 (the peer closed), on any other error, or on EAGAIN after a
    // hang-up.
    log("Ignored an incomplete hand-over");
    drop(client);
    return;
  }
  if (client.reader.state() == HandoverReader::State::kRejected) {
    log("Ignored a hand-over: " + client.reader.reason());
    drop(client);
    return;
  }
  (void)::send(client.fd.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  // The acknowledgement above is sent without blocking and its result is ignored. The text is
  // copied here because drop() destroys the Client and its reader.
  std::string text = client.reader.text();
  drop(client);
  // Delivery goes through the App's dispatch queue rather than running inside this GLib callback.
  if (o_.on_handover) {
    // The task checks the weak pointer before touching this, so a facility destroyed before the
    // task runs skips delivery.
    app_->dispatch([this, alive = std::weak_ptr<bool>(alive_), text = std::move(text)]() mutable {
      if (alive.lock()) o_.on_handover(*app_, std::move(text));
    });
  }
}

void SingleInstance::drop(Client& client) {
  // With both sources removed, neither callback can run again with a pointer to the erased Client.
  if (client.watch != 0) g_source_remove(client.watch);
  if (client.timer != 0) g_source_remove(client.timer);
  // Erasing the unique_ptr destroys the Client and closes its descriptor, so client must not be
  // used after this call.
  clients_.remove_if([&](const auto& c) { return c.get() == &client; });
}

Result<UniqueFd> SingleInstance::connect_to(const sockaddr_un& address) const {
  // Retries every 50 ms until connect_patience runs out. With the default 1000 ms that is about 20
  // attempts.
  const auto deadline = Clock::now() + o_.connect_patience;
  for (;;) {
    // A fresh socket for each attempt. A socket whose connect failed is not reused.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected("socket: " + errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return fd;
    }
    const int err = errno;
    // The first instance may hold the lock a moment before it listens.
    const bool not_yet = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
    // Any other error fails at once, without waiting for the deadline.
    if (!not_yet || Clock::now() >= deadline) return std::unexpected(errno_text(err));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool SingleInstance::hand_over(const fs::path& socket_path) {
  const auto failed = [&](const std::string& why) {
    log("Could not reach the running instance, starting on its own: " + why);
    return false;
  };
  // Checked before connecting, against the same limit HandoverReader enforces, so an oversized
  // text never reaches the first instance.
  if (o_.handover.size() > kMaxHandoverBytes) return failed("the arguments are too long");
  auto address = socket_address(socket_path);
  if (!address) return failed(address.error());
  auto fd = connect_to(*address);
  if (!fd) return failed(fd.error());
  // Only hand arguments to a process of this same user.
  const auto uid = peer_uid(fd->get());
  // Returning false closes the connection before any byte of the frame is sent.
  if (!uid || *uid != ::geteuid()) return failed("the socket belongs to another user");

  const std::string frame = frame_handover(o_.handover);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // Each chunk waits up to peer_timeout for room in the socket buffer. A frame near
    // kMaxHandoverBytes may need several sends.
    if (!wait_for(fd->get(), POLLOUT, o_.peer_timeout)) return failed("sending timed out");
    const ssize_t n =
        ::send(fd->get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A send that still reports EAGAIN or EINTR loops back through wait_for.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return failed("send: " + errno_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  char ack = 0;
  // Waits up to peer_timeout for the single acknowledgement byte. A missing or wrong byte is only
  // logged, and the hand-over still counts as done.
  if (!wait_for(fd->get(), POLLIN, o_.peer_timeout) || ::recv(fd->get(), &ack, 1, 0) != 1 ||
      ack != kAck) {
    // Sent in full: the running instance has it even if it did not say so.
    log("The running instance did not confirm the hand-over");
  }
  return true;
}

}  // namespace

// For example, a 35-byte text gives a 43-byte frame: the 8-byte header, whose length field holds
// 35, followed by the text.
std::string frame_handover(std::string_view text) {
  std::string frame;
  frame.reserve(kHandoverHeaderBytes + text.size());
  put_u32(frame, kHandoverKind);
  put_u32(frame, static_cast<std::uint32_t>(text.size()));
  frame.append(text);
  return frame;
}

HandoverReader::State HandoverReader::feed(std::string_view bytes) {
  // Once done or rejected, further bytes are ignored and the final state is returned unchanged.
  if (state_ != State::kNeedMore) return state_;
  if (!length_) {
    // The header may arrive split across calls. Only the bytes that complete it are taken, and the
    // rest of bytes goes to the text.
    const std::size_t take = std::min(bytes.size(), kHandoverHeaderBytes - header_.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // Only part of the header has arrived, so keep waiting.
    if (header_.size() < kHandoverHeaderBytes) return state_;
    if (get_u32(header_) != kHandoverKind) {
      reason_ = "not a hand-over message";
      return state_ = State::kRejected;
    }
    const std::size_t length = get_u32(std::string_view(header_).substr(4));
    // Checked before reserve, so a header claiming 4294967295 bytes is refused without allocating.
    if (length > kMaxHandoverBytes) {
      reason_ = "too large (" + std::to_string(length) + " bytes)";
      return state_ = State::kRejected;
    }
    length_ = length;
    text_.reserve(length);
  }
  text_.append(bytes.substr(0, *length_ - text_.size()));  // anything after the frame is ignored
  // A zero-length text completes in the same call as its header, since both sizes are then 0.
  if (text_.size() == *length_) state_ = State::kDone;
  return state_;
}

std::unique_ptr<Facility> make_single_instance(SingleInstanceOptions options) {
  return std::make_unique<SingleInstance>(std::move(options));
}

}  // namespace skivra::shell::gtk
