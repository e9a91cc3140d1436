#include "http/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "http/client_key.hpp"
#include "http/envelope.hpp"
#include "http/upgrade.hpp"
#include "http/worker_pool.hpp"

namespace skivra::server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBufferReserve = 64 * 1024;
constexpr std::size_t kMaxDrain = 64 * 1024 * 1024;
// File bodies go out in pieces of this size.
constexpr std::size_t kFilePiece = 64 * 1024;
// Out of descriptors, accepting again at once only spins: wait, doubling up
// to a second, until connections have closed.
constexpr std::chrono::milliseconds kFirstAcceptBackoff{25};
constexpr std::chrono::milliseconds kLongestAcceptBackoff{1000};
constexpr std::string_view kRetryAfterSeconds = "1";
// One client address may hold a quarter of the worker pool's places, so a
// flood from one address cannot keep everyone else's sign-ins out.
constexpr std::size_t kOwnerShareDivisor = 4;

bool header_name_ok(std::string_view name) {
  return !name.empty() && name.find_first_of(" :\r\n\t") == std::string_view::npos;
}

bool loopback(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

// True when the peer has closed or reset the connection. Peeks, so bytes a
// client has already pipelined stay for the parser.
bool peer_gone(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

struct Refusal {
  unsigned status;
  std::string_view message;
};

// Framing rules a request must meet before its body is read (RFC 9112
// sections 3.2, 6.1 and 6.3). A body whose length cannot be told for sure
// would let the rest of the bytes pass as another request.
std::optional<Refusal> framing_problem(const bhttp::request_header<>& header) {
  const auto hosts = header.equal_range(bhttp::field::host);
  const auto host_count = std::distance(hosts.first, hosts.second);
  if (host_count > 1 || (host_count == 0 && header.version() >= 11)) {
    return Refusal{400, "exactly one Host header is required"};
  }
  if (header.count(bhttp::field::transfer_encoding) == 0) return std::nullopt;
  if (header.version() < 11) return Refusal{400, "Transfer-Encoding is not allowed in HTTP/1.0"};
  std::vector<std::string_view> codings;
  for (const auto& field : header) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    for (const auto& coding : bhttp::token_list(field.value())) {
      codings.emplace_back(coding.data(), coding.size());
    }
  }
  // Only a final "chunked" tells where the body ends.
  if (codings.empty() || !iequals(codings.back(), "chunked")) {
    return Refusal{400, "the request body's length cannot be determined"};
  }
  if (codings.size() > 1) {
    const bool chunked_twice =
        std::ranges::any_of(codings.begin(), codings.end() - 1,
                            [](std::string_view c) { return iequals(c, "chunked"); });
    if (chunked_twice) return Refusal{400, "chunked is applied more than once"};
    return Refusal{501, "transfer codings other than chunked are not supported"};
  }
  return std::nullopt;
}

class Connection;

// State shared by the listener and its connections.
struct Shared {
  const Router& router;
  const CorsPolicy& cors;
  Limits limits;
  std::size_t max_connections;
  HttpServer::AccessLog access_log;
  asio::io_context ioc;
  WorkerPool workers;
  // Produced bodies: one thread each while they run.
  WorkerPool producers;
  std::atomic<bool> closing{false};  // set first thing by stop()
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>, std::owner_less<>> live;  // guarded by mutex
  bool stopping = false;                                          // guarded by mutex
  bool accept_paused = false;                                     // guarded by mutex
  std::function<void()> resume_accept;                            // set once before serving

  Shared(const Router& r, const CorsPolicy& c, const ListenConfig& config,
         HttpServer::AccessLog log)
      : router(r),
        cors(c),
        limits(config.limits),
        max_connections(std::max<std::size_t>(config.max_connections, 1)),
        access_log(std::move(log)),
        workers(std::max(config.workers, 1),
                static_cast<std::size_t>(std::max(config.workers, 1)) * config.queued_per_worker,
                static_cast<std::size_t>(std::max(config.workers, 1)) * config.queued_per_worker /
                    kOwnerShareDivisor),
        producers(std::max(config.max_produced, 1),
                  static_cast<std::size_t>(std::max(config.max_produced, 1)),
                  std::max<std::size_t>(
                      static_cast<std::size_t>(config.max_produced) / kOwnerShareDivisor, 1)) {}

  // Forgets a closed connection; true when the listener was paused at the
  // cap and should accept again.
  bool forget(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    live.erase(connection);
    if (!accept_paused || stopping || live.size() >= max_connections) return false;
    accept_paused = false;
    return true;
  }
};

// Everything of a request but its body.
Request request_head(const bhttp::request_header<>& message, bool peer_is_loopback) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.peer_is_loopback = peer_is_loopback;
  return request;
}

Request to_request(bhttp::request<bhttp::string_body>&& message, bool peer_is_loopback) {
  Request request = request_head(message, peer_is_loopback);
  request.body = std::move(message.body());
  return request;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Shared& shared, tcp::socket socket)
      : shared_(shared), stream_(std::move(socket)), executor_(stream_.get_executor()) {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    peer_is_loopback_ = !ec && loopback(peer.address());
    if (!ec) peer_address_ = peer.address().to_string();
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Ends the connection once the request in progress (if any) is answered.
  void stop_soon() {
    asio::dispatch(executor_, [self = shared_from_this()] {
      if (self->taken_over_) return;  // the new owner stops it
      self->stopping_ = true;
      if (!self->busy_) self->stream_.socket().close();
    });
  }

 private:
  void read_header() {
    if (stopping_) return finish();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.max_header));
    // The limit depends on the route, known once the header is in; a
    // limit here would refuse a long upload while its header is parsed.
    parser_->body_limit(boost::none);
    stream_.expires_after(shared_.limits.read_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    busy_ = true;
    started_ = Clock::now();
    const auto& message = parser_->get();
    // Streamed routes bound their bodies themselves.
    Request head = request_head(message, peer_is_loopback_);
    const Route* streamed = shared_.router.streamed_route(head);
    const auto length = parser_->content_length();
    if (!streamed && length && *length > shared_.limits.max_body) {
      return send_transport_error(413, "request body too large");
    }
    if (auto refusal = framing_problem(message)) {
      return send_transport_error(refusal->status, refusal->message);
    }
    if (streamed) {
      head.peer_address = peer_address_;
      return open_stream(*streamed, std::move(head));
    }
    parser_->body_limit(shared_.limits.max_body);
    continue_then([self = shared_from_this()] { self->read_body(); });
  }

  // Sends "100 Continue" when the client waits for it, then goes on. An
  // HTTP/1.0 client does not know the interim answer (RFC 9110 10.1.1).
  template <class Next>
  void continue_then(Next next) {
    const auto& message = parser_->get();
    if (message.version() >= 11 && iequals(message[bhttp::field::expect], "100-continue")) {
      continue_.emplace(bhttp::status::continue_, message.version());
      return bhttp::async_write(
          stream_, *continue_,
          [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
            if (ec) return self->finish();
            next();
          });
    }
    next();
  }

  // A streamed body: the route's sink gets each piece as it arrives, so the
  // body is never held whole. A sink refusal ends the connection, since the
  // rest of the body is not read.
  void open_stream(const Route& route, Request head) {
    version_ = parser_->get().version();
    auto opened = route.streamed(head);
    if (auto* refusal = std::get_if<Response>(&opened)) {
      return refuse_stream(head, std::move(*refusal));
    }
    sink_ = std::move(std::get<std::unique_ptr<BodySink>>(opened));
    stream_head_ = std::move(head);
    keep_alive_ = parser_->keep_alive();
    stream_parser_.emplace(std::move(*parser_));
    parser_.reset();
    piece_.resize(kReadBufferReserve);
    continue_then([self = shared_from_this()] { self->read_piece(); });
  }

  void read_piece() {
    auto& body = stream_parser_->get().body();
    body.data = piece_.data();
    body.size = piece_.size();
    body.more = true;
    stream_.expires_after(shared_.limits.read_timeout);
    bhttp::async_read(
        stream_, buffer_, *stream_parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_piece(ec); });
  }

  void on_piece(beast::error_code ec) {
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      sink_.reset();
      return on_read_error(ec);
    }
    const std::size_t got = piece_.size() - stream_parser_->get().body().size;
    if (got > 0) {
      if (auto refusal = sink_->write(std::string_view(piece_.data(), got))) {
        sink_.reset();
        return refuse_stream(stream_head_, std::move(*refusal));
      }
    }
    if (!stream_parser_->is_done()) return read_piece();
    Response response = sink_->finish();
    sink_.reset();
    stream_parser_.reset();
    respond(stream_head_, std::move(response));
  }

  void refuse_stream(const Request& head, Response response) {
    keep_alive_ = false;
    response.close = true;
    linger_ = true;
    respond(head, std::move(response));
  }

  void read_body() {
    if (!parser_->is_done()) buffer_.reserve(kReadBufferReserve);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->on_read_error(ec);
                        self->handle();
                      });
  }

  void on_read_error(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return send_transport_error(413, "request body too large");
    if (ec == bhttp::error::header_limit) {
      return send_transport_error(431, "request header fields too large");
    }
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return send_transport_error(400, "malformed HTTP request");
    }
    finish();  // closed by the peer, timed out or cancelled by stop
  }

  void handle() {
    keep_alive_ = parser_->keep_alive();
    version_ = parser_->get().version();
    if (beast::websocket::is_upgrade(parser_->get())) {
      const auto target = parser_->get().target();
      const auto* upgrade = shared_.router.upgrade_for(target.substr(0, target.find('?')));
      if (upgrade != nullptr) return hand_over(*upgrade);
    }
    Request request = to_request(parser_->release(), peer_is_loopback_);
    request.peer_address = peer_address_;
    if (auto preflight = shared_.cors.preflight(request)) {
      return respond(request, std::move(*preflight));
    }
    auto found = shared_.router.find(request);
    if (auto* response = std::get_if<Response>(&found)) {
      return respond(request, std::move(*response));
    }
    const Route* route = std::get<const Route*>(found);
    if (!route->offload) {
      Response response = call(*route, request);
      return respond(request, std::move(response));
    }
    offload(*route, std::make_shared<Request>(std::move(request)));
  }

  // Asks the endpoint about an upgrade request; on a takeover the socket and
  // what was read past the request leave this connection for good.
  void hand_over(const UpgradeHandler& upgrade) {
    auto message = parser_->release();
    Request request = to_request(bhttp::request<bhttp::string_body>(message), peer_is_loopback_);
    request.peer_address = peer_address_;
    auto decision = upgrade(request);
    if (auto* refusal = std::get_if<Response>(&decision)) {
      refusal->close = true;
      return respond(request, std::move(*refusal));
    }
    if (shared_.access_log) {
      shared_.access_log(
          AccessEntry{request.method, request.path, 101,
                      std::chrono::duration<double, std::milli>(Clock::now() - started_).count()});
    }
    taken_over_ = true;
    stream_.expires_never();
    auto upgraded = std::make_unique<Upgraded>(
        Upgraded{std::move(request), std::move(stream_), std::move(buffer_), std::move(message)});
    if (shared_.forget(shared_from_this())) shared_.resume_accept();
    std::get<Takeover>(decision)(std::move(upgraded));
  }

  // Runs `route` on the worker pool; the connection waits, holding no I/O
  // thread. A full pool answers 503 at once; a client that hangs up while
  // its request waits costs no work.
  void offload(const Route& route, std::shared_ptr<Request> request) {
    auto self = shared_from_this();
    auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
        shared_.ioc.get_executor());
    auto response = std::make_shared<Response>();
    WorkerPool::Job job{
        .run = [&route, request, response] { *response = call(route, *request); },
        .wanted = [fd = stream_.socket().native_handle()] { return !peer_gone(fd); },
        // Also at shutdown: a client still there learns to come back.
        .dropped = [response] { *response = busy(); },
        .finished =
            [self, request, response, guard] {
              asio::post(self->stream_.get_executor(), [self, request, response] {
                self->respond(*request, std::move(*response));
              });
              guard->reset();
            },
        .owner = client_key(request->peer_address),
    };
    if (!shared_.workers.try_post(std::move(job))) respond(*request, busy());
  }

  static Response busy() {
    Response response = failure(503, "the server is busy; try again shortly");
    response.set_header("Retry-After", std::string(kRetryAfterSeconds));
    return response;
  }

  static Response call(const Route& route, const Request& request) {
    try {
      return route.handler(request);
    } catch (const std::exception&) {
      return failure(500, "internal error");
    }
  }

  void send_transport_error(unsigned status, std::string_view message) {
    busy_ = true;
    keep_alive_ = false;
    version_ = 11;
    Request request;
    if (parser_) {
      const auto& partial = parser_->get();
      request.method = std::string(partial.method_string());
      request.path = std::string(partial.target().substr(0, partial.target().find('?')));
    }
    Response response = failure(status, message);
    response.close = true;
    linger_ = true;
    respond(request, std::move(response));
  }

  // After refusing a request whose body may still be arriving, read and drop
  // what the peer sends for a moment before closing: closing with unread
  // data makes the peer's stack reset the connection and lose our answer.
  void drain() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain_buffer_.resize(kReadBufferReserve);
    read_and_drop();
  }

  void read_and_drop() {
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kMaxDrain) return self->finish();
                              self->read_and_drop();
                            });
  }

  void respond(const Request& request, Response response) {
    shared_.cors.decorate(request, response);
    bool headers_ok = true;
    for (const auto& [name, value] : response.headers) {
      headers_ok = headers_ok && header_name_ok(name) && safe_header_value(value);
    }
    if (!headers_ok || !safe_header_value(response.content_type)) {
      response = failure(500, "internal error");
    }
    if (shared_.access_log) {
      shared_.access_log(
          AccessEntry{request.method, request.path, response.status,
                      std::chrono::duration<double, std::milli>(Clock::now() - started_).count()});
    }

    keep_alive_ = keep_alive_ && !response.close && !stopping_;
    // HEAD gets the headers GET would get, Content-Length included, and no body.
    const bool head = request.method == "HEAD";
    if (response.file && response.file->length > 0 && !head) return send_file(std::move(response));
    if (response.producer && !head) return send_produced(request, std::move(response));
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(response.status), version_);
    decorate(*message, response);
    if (response.file) {
      message->content_length(response.file->length);
    } else {
      message->body() = std::move(response.body);
      message->prepare_payload();
      if (head) message->body().clear();
    }
    stream_.expires_after(shared_.limits.read_timeout);  // a client that never reads
    bhttp::async_write(stream_, *message,
                       [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                         self->after_response(ec);
                       });
  }

  template <class Message>
  void decorate(Message& message, Response& response) const {
    if (!response.content_type.empty()) {
      message.set(bhttp::field::content_type, response.content_type);
    }
    message.set("X-Content-Type-Options", "nosniff");
    for (auto& [name, value] : response.headers) message.insert(name, value);
    message.keep_alive(keep_alive_);
  }

  void after_response(beast::error_code ec) {
    busy_ = false;
    if (!ec && linger_) return drain();
    if (ec || !keep_alive_) return finish();
    read_header();
  }

  // A file body: the header, then one piece at a time from the file, each
  // read when the previous one has been written, so a slow client holds one
  // piece of memory and no thread.
  struct FileSend {
    bhttp::response<bhttp::buffer_body> message;
    bhttp::response_serializer<bhttp::buffer_body> serializer{message};
    FileBody body;
    std::uint64_t sent = 0;
    std::vector<char> piece;
  };

  void send_file(Response response) {
    auto send = std::make_shared<FileSend>();
    send->message.result(static_cast<bhttp::status>(response.status));
    send->message.version(version_);
    decorate(send->message, response);
    send->message.content_length(response.file->length);
    send->body = std::move(*response.file);
    send->message.body().data = nullptr;
    send->message.body().more = send->body.length > 0;
    stream_.expires_after(shared_.limits.read_timeout);
    bhttp::async_write_header(stream_, send->serializer,
                              [self = shared_from_this(), send](beast::error_code ec, std::size_t) {
                                if (ec) return self->finish();
                                self->send_piece(send);
                              });
  }

  void send_piece(const std::shared_ptr<FileSend>& send) {
    if (send->serializer.is_done()) return after_response({});
    const std::uint64_t left = send->body.length - send->sent;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePiece));
    send->piece.resize(want);
    const long long got =
        send->body.file->read_at(send->piece.data(), want, send->body.offset + send->sent);
    // The length is promised in the header: a file that shrank or fails to
    // read can only end the connection.
    if (got <= 0) return finish();
    send->sent += static_cast<std::uint64_t>(got);
    send->message.body().data = send->piece.data();
    send->message.body().size = static_cast<std::size_t>(got);
    send->message.body().more = send->sent < send->body.length;
    stream_.expires_after(shared_.limits.read_timeout);
    bhttp::async_write(stream_, send->serializer,
                       [self = shared_from_this(), send](beast::error_code ec, std::size_t) {
                         if (ec == bhttp::error::need_buffer) ec = {};
                         if (ec) return self->finish();
                         self->send_piece(send);
                       });
  }

  // A produced body: chunked, written from a producer thread that waits for
  // each piece to go out, so a slow client slows the producer instead of
  // piling up memory. The connection closes at the end.
  struct ProducedSend {
    bhttp::response<bhttp::empty_body> message;
    bhttp::response_serializer<bhttp::empty_body> serializer{message};
  };

  void send_produced(const Request& request, Response response) {
    auto producer = std::move(response.producer);
    auto send = std::make_shared<ProducedSend>();
    keep_alive_ = false;
    send->message.result(static_cast<bhttp::status>(response.status));
    send->message.version(version_);
    decorate(send->message, response);
    send->message.chunked(true);
    auto self = shared_from_this();
    auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
        shared_.ioc.get_executor());
    auto ran = std::make_shared<bool>(true);  // false when the job is dropped unrun
    WorkerPool::Job job{
        .run =
            [self, send, producer] {
              const bool open = self->wait_for_write([self, send](auto done) {
                bhttp::async_write_header(self->stream_, send->serializer,
                                          [done](beast::error_code ec, std::size_t) { done(ec); });
              });
              if (open) {
                const BodyWriter write = [self](std::string_view piece) {
                  // An empty piece only asks whether the client is still there.
                  if (piece.empty()) {
                    return !self->shared_.closing.load() &&
                           !peer_gone(self->stream_.socket().native_handle());
                  }
                  auto data = std::make_shared<std::string>(piece);
                  return self->wait_for_write([self, data](auto done) {
                    asio::async_write(
                        self->stream_, bhttp::make_chunk(asio::buffer(*data)),
                        [data, done](beast::error_code ec, std::size_t) { done(ec); });
                  });
                };
                try {
                  (*producer)(write);
                } catch (const std::exception&) {
                  // Nothing more can be said in a body already begun.
                }
                self->wait_for_write([self](auto done) {
                  asio::async_write(self->stream_, bhttp::make_chunk_last(),
                                    [done](beast::error_code ec, std::size_t) { done(ec); });
                });
              }
            },
        .wanted = [fd = stream_.socket().native_handle()] { return !peer_gone(fd); },
        .dropped = [ran] { *ran = false; },
        .finished =
            [self, guard, ran] {
              asio::post(self->stream_.get_executor(), [self, ran] {
                if (*ran) {
                  self->after_response({});
                } else {
                  self->finish();
                }
              });
              guard->reset();
            },
        .owner = client_key(peer_address_),
    };
    if (!shared_.producers.try_post(std::move(job))) {
      keep_alive_ = false;
      respond(request, busy());
    }
  }

  // Starts a write on the connection's strand and waits for it, from a
  // producer thread. False when it failed, the client had gone or the server
  // is stopping.
  template <class Start>
  bool wait_for_write(Start start) {
    if (shared_.closing.load() || peer_gone(stream_.socket().native_handle())) return false;
    auto outcome = std::make_shared<std::promise<bool>>();
    auto written = outcome->get_future();
    asio::post(stream_.get_executor(), [self = shared_from_this(), start, outcome] {
      self->stream_.expires_after(self->shared_.limits.read_timeout);
      start([outcome](beast::error_code ec) { outcome->set_value(!ec); });
    });
    // The I/O threads stop last on shutdown; a write they never run ends
    // this wait with the timeout.
    if (written.wait_for(shared_.limits.read_timeout + std::chrono::seconds(1)) !=
        std::future_status::ready) {
      return false;
    }
    return written.get();
  }

  void finish() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
    if (shared_.forget(shared_from_this())) shared_.resume_accept();
  }

  Shared& shared_;
  beast::tcp_stream stream_;
  // Outlives a move of stream_ to the owner of an upgraded connection.
  const asio::any_io_executor executor_;
  bool taken_over_ = false;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  // A streamed body: its parser, the piece being read, the route's sink.
  std::optional<bhttp::request_parser<bhttp::buffer_body>> stream_parser_;
  std::vector<char> piece_;
  std::unique_ptr<BodySink> sink_;
  Request stream_head_;
  std::optional<bhttp::response<bhttp::empty_body>> continue_;
  bool peer_is_loopback_ = false;
  std::string peer_address_;  // for per-client limits
  bool keep_alive_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  bool linger_ = false;
  std::vector<char> drain_buffer_;
  std::size_t drained_ = 0;
  unsigned version_ = 11;
  Clock::time_point started_ = Clock::now();
};

class BeastServer final : public HttpServer {
 public:
  BeastServer(const Router& router, const CorsPolicy& cors, const ListenConfig& config,
              AccessLog access_log)
      : shared_(router, cors, config, std::move(access_log)),
        acceptor_(asio::make_strand(shared_.ioc)),
        backoff_timer_(acceptor_.get_executor()),
        io_threads_(std::max(config.io_threads, 1)) {
    shared_.resume_accept = [this] { asio::post(acceptor_.get_executor(), [this] { accept(); }); };
  }

  ~BeastServer() override { stop(std::chrono::seconds(5)); }

  std::expected<void, std::string> listen(const ListenConfig& config) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(config.address, ec);
    if (ec) return std::unexpected("not an IP address: " + config.address);
    const tcp::endpoint endpoint(address, config.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return std::unexpected("cannot listen on " + config.address + ":" +
                             std::to_string(config.port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    accept();
    return {};
  }

  void run() override {
    running_ = io_threads_;
    for (int i = 0; i < io_threads_; ++i) {
      threads_.emplace_back([this] {
        shared_.ioc.run();
        --running_;
      });
    }
  }

  std::uint16_t port() const override { return port_; }

  void stop(std::chrono::milliseconds grace) override {
    std::vector<std::shared_ptr<Connection>> live;
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping) return;
      shared_.stopping = true;
      shared_.closing = true;
      live.assign(shared_.live.begin(), shared_.live.end());
    }
    // Work not started yet would outlast the grace period: those clients
    // get 503 now, and only the jobs already running are finished.
    shared_.workers.close();
    shared_.producers.close();
    asio::post(acceptor_.get_executor(), [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      backoff_timer_.cancel();
    });
    for (auto& connection : live) connection->stop_soon();
    live.clear();
    const auto deadline = Clock::now() + grace;
    while (running_ > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    shared_.ioc.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    shared_.workers.stop();
    shared_.producers.stop();
    std::lock_guard lock(shared_.mutex);
    shared_.live.clear();
  }

 private:
  // Runs on the acceptor's strand.
  void accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(asio::make_strand(shared_.ioc),
                           [this](beast::error_code ec, tcp::socket socket) {
                             if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
                               return;
                             }
                             if (out_of_descriptors(ec)) return back_off();
                             backoff_ = kFirstAcceptBackoff;
                             if (!ec && !admit(std::move(socket))) return;  // at the cap
                             accept();
                           });
  }

  void back_off() {
    backoff_timer_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, kLongestAcceptBackoff);
    backoff_timer_.async_wait([this](beast::error_code ec) {
      if (!ec) accept();
    });
  }

  // False when the connection cap is reached: accepting pauses until one
  // closes.
  bool admit(tcp::socket socket) {
    auto connection = std::make_shared<Connection>(shared_, std::move(socket));
    bool room = true;
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping) return false;
      shared_.live.insert(connection);
      room = shared_.live.size() < shared_.max_connections;
      shared_.accept_paused = !room;
    }
    connection->start();
    return room;
  }

  Shared shared_;
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_timer_;  // on the acceptor's strand
  std::chrono::milliseconds backoff_ = kFirstAcceptBackoff;
  int io_threads_;
  std::atomic<int> running_{0};
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(const ListenConfig& config,
                                                                         const Router& router,
                                                                         const CorsPolicy& cors,
                                                                         AccessLog access_log) {
  auto server = std::make_unique<BeastServer>(router, cors, config, std::move(access_log));
  auto listening = server->listen(config);
  if (!listening) return std::unexpected(listening.error());
  return server;
}

}  // namespace skivra::server::http
