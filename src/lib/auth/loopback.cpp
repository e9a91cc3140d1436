#include "lib/auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <vector>

#include "lib/auth/errors.hpp"
#include "lib/auth/pkce.hpp"
#include "lib/auth/query.hpp"
#include "lib/auth/socket.hpp"

namespace skivra::auth {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single poll in RequestWaiter; with no nearer deadline, this is how long a cancellation
// can go unnoticed.
constexpr milliseconds kCancelPoll{100};
// Time allowed to write the final page to the connection that carried the redirect.
constexpr milliseconds kResponseLimit{5000};
// A page to a connection that never completed its request: it must not hold
// the flow, so it gets little time.
constexpr milliseconds kRejectLimit{1000};
// Size of one recv; a head may grow past it over several reads, up to head_cap.
constexpr std::size_t kReadChunk = 8192;

// A missing key and a non-string value such as null both give nullopt, so a null from the command
// means the default.
std::optional<std::string> optional_string(const shell::Json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Just past the head's empty line ("\n" or "\r\n"), or npos while incomplete.
std::size_t head_end(std::string_view buffer) {
  // Rescans from the start on each call. For "GET / HTTP/1.0\nHost: x\n\n" the lines are the
  // request line, "Host: x", then an empty one, so it returns the buffer's full length.
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = buffer.find('\n', start);
    if (newline == std::string_view::npos) return std::string_view::npos;
    const std::string_view line = buffer.substr(start, newline - start);
    if (line.empty() || line == "\r") return newline + 1;
    start = newline + 1;
  }
}

std::string_view first_line(std::string_view head) {
  // With no line end, the whole head is its first line; dropping a trailing CR makes CR LF and
  // bare LF heads give the same request line.
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// accept(2) reports these for the one pending connection that just failed;
// the listener itself is fine.
bool transient_accept_error(int error) {
  // Any errno not listed here ends the wait with kAcceptFailed.
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

shell::Result<Fd> bind_loopback() {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(std::string(kBindFailed) + errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; local_port reads back which one.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return std::unexpected(std::string(kBindFailed) + errno_text(errno));
  }
  return listener;
}

shell::Result<int> local_port(int listener) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::unexpected(std::string(kPortFailed) + errno_text(errno));
  }
  // The network-order port becomes the number written into the redirect URI.
  return ntohs(address.sin_port);
}

shell::Status set_nonblocking(int fd) {
  // Reads the current flags first so O_NONBLOCK is added to them rather than replacing them.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(std::string(kNonblockingFailed) + errno_text(errno));
  }
  return {};
}

// One accepted client: the bytes received so far and the moment by which its head must be
// complete.
struct Connection {
  Fd fd;
  std::string head;
  Clock::time_point deadline;
};

enum class Read { kWaiting, kComplete, kRejected };

// Reads what the connection has sent so far.
shell::Result<Read> read_head(Connection& connection, std::size_t cap) {
  // Drains the nonblocking socket until it would block. The end of the head is checked before the
  // cap, so a head completed in the chunk that crosses the cap still counts; with head_cap 1024,
  // 2000 bytes and no empty line are rejected.
  std::array<char, kReadChunk> chunk{};
  while (true) {
    const ssize_t got = ::recv(connection.fd.get(), chunk.data(), chunk.size(), 0);
    if (got > 0) {
      connection.head.append(chunk.data(), static_cast<std::size_t>(got));
      if (head_end(connection.head) != std::string_view::npos) return Read::kComplete;
      if (connection.head.size() >= cap) return Read::kRejected;
      continue;
    }
    if (got == 0) return Read::kRejected;  // closed before the head was complete
    if (errno == EINTR) continue;
    // accept4 made the socket nonblocking, so this means every available byte has been read.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kWaiting;
    // A reset is one more way for an idle connection to go away.
    if (errno == ECONNRESET) return Read::kRejected;
    // Any other error ends the whole wait, not just this connection.
    return std::unexpected(std::string(kReadFailed) + errno_text(errno));
  }
}

// Waits for the first connection that delivers a whole request head and
// hands it over; checks the cancel flag at least every 100 ms.
//
// Connections are read side by side, each with its own time limit and size
// cap. Browsers open speculative connections and other local programs may
// connect and stay silent; one such connection must neither hold the
// sign-in nor its cancellation, nor end it. It gets the failure page and the
// listener goes on waiting for the real redirect.
class RequestWaiter {
 public:
  // limits is held by reference and reject_response as a view, so both must outlive the waiter.
  RequestWaiter(int listener, const ListenerLimits& limits, std::function<bool()> cancelled,
                std::string_view reject_response)
      : listener_(listener),
        limits_(limits),
        cancelled_(std::move(cancelled)),
        reject_response_(reject_response) {}

  shell::Result<Connection> wait() {
    while (true) {
      if (cancelled_()) return std::unexpected(std::string(kCancelled));
      expire(Clock::now());
      // At the connection limit the listener is left out of the poll, and further clients wait in
      // the kernel backlog.
      const bool accepting = open_.size() < limits_.open_connections;
      std::vector<pollfd> watched;
      if (accepting) watched.push_back({listener_, POLLIN, 0});
      for (const Connection& connection : open_)
        watched.push_back({connection.fd.get(), POLLIN, 0});
      const int ready = ::poll(watched.data(), watched.size(), poll_timeout());
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(kAcceptFailed) + errno_text(errno));
      }
      if (ready == 0) continue;

      // When watched, the listener is entry 0, so connection i sits at watched[offset + i].
      const std::size_t offset = accepting ? 1 : 0;
      std::vector<Connection> still_open;
      for (std::size_t i = 0; i < open_.size(); ++i) {
        // A hang-up or error also sets revents and is settled by read_head, which then sees 0
        // bytes or an errno.
        if (watched[offset + i].revents == 0) {
          still_open.push_back(std::move(open_[i]));
          continue;
        }
        auto read = read_head(open_[i], limits_.head_cap);
        if (!read) return std::unexpected(read.error());
        if (*read == Read::kComplete) return std::move(open_[i]);
        if (*read == Read::kWaiting) {
          still_open.push_back(std::move(open_[i]));
        } else {
          reject(open_[i]);
        }
      }
      // Rebuilt before accepting, so connections appended next are not matched against this
      // round's poll entries.
      open_ = std::move(still_open);
      if (accepting && watched[0].revents != 0) {
        if (auto accepted = accept_waiting(); !accepted) return std::unexpected(accepted.error());
      }
    }
  }

 private:
  shell::Status accept_waiting() {
    // Drains the nonblocking listener until EAGAIN or the limit; each new connection's deadline is
    // head_timeout from its accept.
    while (open_.size() < limits_.open_connections) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        open_.push_back({Fd(fd), {}, Clock::now() + limits_.head_timeout});
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (transient_accept_error(errno)) continue;
      return std::unexpected(std::string(kAcceptFailed) + errno_text(errno));
    }
    return {};
  }

  void expire(Clock::time_point now) {
    // Expired connections get the failure page and are erased; the rest keep their order.
    std::erase_if(open_, [&](Connection& connection) {
      if (connection.deadline > now) return false;
      reject(connection);
      return true;
    });
  }

  // Best effort with a short limit, since this runs on the thread that also waits for the real
  // redirect; a write failure is ignored.
  void reject(Connection& connection) {
    (void)write_all(connection.fd.get(), reject_response_, kRejectLimit);
    ::shutdown(connection.fd.get(), SHUT_WR);
  }

  int poll_timeout() const {
    // With deadlines 40.2 ms and 250 ms away, ceil gives 41 and 250, so poll waits 41 ms; a passed
    // deadline is negative and clamped to 0.
    milliseconds wait = kCancelPoll;
    const auto now = Clock::now();
    for (const Connection& connection : open_) {
      wait = std::min(wait, std::chrono::ceil<milliseconds>(connection.deadline - now));
    }
    return static_cast<int>(std::max(wait, milliseconds(0)).count());
  }

  int listener_;
  const ListenerLimits& limits_;
  std::function<bool()> cancelled_;
  std::string_view reject_response_;
  std::vector<Connection> open_;
};

}  // namespace

// clientId alone is read with at and get, with no absent case; the other keys fall back when
// missing or of another type. includeGrantedScopes is set only by a JSON true.
LoopbackRequest LoopbackRequest::from_args(const shell::Json& args) {
  LoopbackRequest request;
  request.client_id = args.at("clientId").get<std::string>();
  request.scope = optional_string(args, "scope");
  request.access_type = optional_string(args, "accessType");
  request.prompt = optional_string(args, "prompt");
  const auto include = args.find("includeGrantedScopes");
  request.include_granted_scopes =
      include != args.end() && include->is_boolean() && include->get<bool>();
  const auto copy = args.find("copy");
  request.copy = page_copy_from_json(copy != args.end() ? *copy : shell::Json());
  return request;
}

std::string loopback_authorization_url(std::string_view endpoint, const LoopbackRequest& request,
                                       std::string_view challenge, std::string_view state,
                                       std::string_view redirect_uri) {
  // Parameters always come in this order. client_id, scope and redirect_uri are percent-encoded;
  // challenge and state are appended as they are. A nullopt scope becomes kDefaultScope, but an
  // empty one stays empty.
  std::string url(endpoint);
  url += "?client_id=" + percent_encode(request.client_id);
  url += "&response_type=code&scope=" +
         percent_encode(request.scope.value_or(std::string(kDefaultScope)));
  url += "&code_challenge=";
  url += challenge;
  url += "&code_challenge_method=S256&state=";
  url += state;
  url += "&redirect_uri=" + percent_encode(redirect_uri);
  if (request.access_type) url += "&access_type=" + percent_encode(*request.access_type);
  if (request.prompt) url += "&prompt=" + percent_encode(*request.prompt);
  if (request.include_granted_scopes) url += "&include_granted_scopes=true";
  return url;
}

// Only the request line is read and its path is not checked; request_param takes the first
// occurrence of a name, so a later state parameter is ignored.
shell::Result<std::string> decide_redirect(std::string_view request_line, std::string_view state) {
  if (auto error = request_param(request_line, "error")) {
    return std::unexpected(std::string(kOAuthFailed) + *error);
  }
  const auto returned_state = request_param(request_line, "state");
  if (!returned_state || *returned_state != state) {
    return std::unexpected(std::string(kStateMismatch));
  }
  auto code = request_param(request_line, "code");
  if (!code) return std::unexpected(std::string(kNoCode));
  return std::move(*code);
}

shell::Result<shell::Json> run_loopback_flow(const FlowEnv& env, const LoopbackRequest& request,
                                             const ListenerLimits& limits) {
  const Pkce pkce = make_pkce();
  Authorization entry;
  entry.state = make_state();
  // Copied because entry is moved into the registration.
  const std::string state = entry.state;
  auto registration = register_authorization(env.pending, std::move(entry));
  if (!registration) return std::unexpected(registration.error());

  auto listener = bind_loopback();
  if (!listener) return std::unexpected(listener.error());
  const auto port = local_port(listener->get());
  if (!port) return std::unexpected(port.error());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port);

  const std::string url =
      loopback_authorization_url(env.endpoint, request, pkce.challenge, state, redirect_uri);
  if (auto opened = env.opener.open(url); !opened) {
    return std::unexpected(std::string(kOpenBrowserFailed) + opened.error());
  }
  // Set only after the browser opens; a redirect that comes earlier waits in the listen backlog.
  if (auto nonblocking = set_nonblocking(listener->get()); !nonblocking) {
    return std::unexpected(nonblocking.error());
  }

  // Built once, for every rejected connection and for a redirect that decide_redirect refuses.
  const std::string failure_response = http_response(result_page(failure_texts(request.copy)));
  const auto cancelled = [&] { return registration->cancelled() || env.shutting_down(); };
  auto connection = RequestWaiter(listener->get(), limits, cancelled, failure_response).wait();
  if (!connection) return std::unexpected(connection.error());

  // Runs for any complete head before its outcome is known, so a denied or mismatched redirect
  // brings the window forward too.
  if (env.focus) env.focus();
  auto decided = decide_redirect(first_line(connection->head), state);
  if (!decided) {
    (void)write_all(connection->fd.get(), failure_response, kResponseLimit);
    return std::unexpected(decided.error());
  }
  const std::string success_response = http_response(result_page(success_texts(request.copy)));
  // Failing to deliver the success page fails the flow even though the code was received.
  if (auto sent = write_all(connection->fd.get(), success_response, kResponseLimit); !sent) {
    return std::unexpected(std::string(kSendFailed) + sent.error());
  }
  ::shutdown(connection->fd.get(), SHUT_WR);
  return authorization_result(*decided, pkce.verifier, redirect_uri);
}

}  // namespace skivra::auth
