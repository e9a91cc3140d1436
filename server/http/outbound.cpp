/*
 * Sends one HTTP or HTTPS POST and streams the reply into a caller's sink, blocking the calling
 * thread until it is done. post_streamed runs the exchange coroutine on a private io_context.
 * exchange resolves, connects, sets up TLS when needed and writes the request, then read_reply
 * reads the head and then the body in 16 KiB pieces. Deadlines caps every wait by the overall
 * total, and describe turns the exception that ends the coroutine into an OutboundFailure.
 * post_whole collects the whole reply through the same path.
 */
#include "http/outbound.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

namespace skivra::server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 16 * 1024;
// Upper bound, in bytes, on the outside text that printable keeps.
constexpr std::size_t kMaxMessage = 300;

// Raised inside the exchange to tell a stall from a slow connect.
struct Stalled {};

// The total deadline is fixed at construction. Each connect or read wait gets its own limit, but
// never past that end: with a total of 30 s and a stall of 10 s, a read started at 25 s must
// finish by 30 s.
class Deadlines {
 public:
  explicit Deadlines(const OutboundLimits& limits)
      : limits_(limits), end_(Clock::now() + limits.total) {}
  Clock::time_point connect() const { return std::min(Clock::now() + limits_.connect, end_); }
  Clock::time_point piece() const { return std::min(Clock::now() + limits_.stall, end_); }

 private:
  OutboundLimits limits_;
  Clock::time_point end_;
};

bhttp::request<bhttp::string_body> make_request(const Url& url, const OutboundPost& post) {
  bhttp::request<bhttp::string_body> request(bhttp::verb::post, url.path, 11);
  // The port is left out of Host only when it is the scheme's default.
  const bool default_port = url.port == (url.tls ? 443 : 80);
  const std::string host =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  request.set(bhttp::field::host, default_port ? host : host + ":" + std::to_string(url.port));
  request.set(bhttp::field::user_agent, "skivra-server");
  request.set(bhttp::field::accept, post.accept);
  request.set(bhttp::field::content_type, post.content_type);
  if (!post.bearer.empty()) request.set(bhttp::field::authorization, "Bearer " + post.bearer);
  request.body() = post.body;
  // Sets Content-Length from the body.
  request.prepare_payload();
  return request;
}

template <class Stream>
asio::awaitable<void> read_reply(Stream& stream, const Deadlines& deadlines,
                                 const OutboundLimits& limits, const ReplySink& sink) {
  auto& lowest = beast::get_lowest_layer(stream);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  // A body larger than max_body makes the parser fail. That error is thrown below as a
  // system_error and reported as unreachable.
  parser.body_limit(limits.max_body);
  // The stall deadline is re-armed before the head and before each body piece, so it bounds a
  // silence rather than the whole reply.
  lowest.expires_at(deadlines.piece());
  auto [head_error, head_bytes] = co_await bhttp::async_read_header(
      stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  // A timeout here counts as a stall. A timeout during connect reaches describe as a plain timeout
  // error instead.
  if (head_error == beast::error::timeout) throw Stalled{};
  if (head_error) throw boost::system::system_error(head_error);
  const auto& response = parser.get();
  const ReplyHead head{.status = response.result_int(),
                       .retry_after = std::string(response[bhttp::field::retry_after])};
  // A sink that returns false from head stops the exchange without reading the body, and the
  // result is still success.
  if (!sink.head(head)) co_return;
  std::array<char, kReadPiece> piece{};
  while (!parser.is_done()) {
    // buffer_body writes into the caller's buffer, and after each read size holds the space left.
    // So piece.size() minus size is the number of bytes filled.
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    lowest.expires_at(deadlines.piece());
    auto [error, bytes] = co_await bhttp::async_read_some(stream, buffer, parser,
                                                          asio::as_tuple(asio::use_awaitable));
    if (error == beast::error::timeout) throw Stalled{};
    // need_buffer only means the piece is full; the loop hands it on and supplies the buffer
    // again.
    if (error && error != bhttp::error::need_buffer) throw boost::system::system_error(error);
    const std::size_t filled = piece.size() - parser.get().body().size;
    if (filled > 0 && !sink.body(std::string_view(piece.data(), filled))) co_return;
  }
}

asio::awaitable<void> exchange(const Url& url, const OutboundPost& post,
                               const OutboundLimits& limits, const ReplySink& sink,
                               asio::ssl::context& tls) {
  const Deadlines deadlines(limits);
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  beast::tcp_stream tcp_stream(executor);
  // This expiry stays armed until read_reply re-arms it. So the TLS handshake and the request
  // write are held to it too, and their timeouts are reported as connect timeouts.
  tcp_stream.expires_at(deadlines.connect());
  const auto endpoints =
      co_await resolver.async_resolve(url.host, std::to_string(url.port), asio::use_awaitable);
  co_await tcp_stream.async_connect(endpoints, asio::use_awaitable);
  auto request = make_request(url, post);
  if (!url.tls) {
    co_await bhttp::async_write(tcp_stream, request, asio::use_awaitable);
    // Plain HTTP ends here; the rest applies only to TLS.
    co_return co_await read_reply(tcp_stream, deadlines, limits, sink);
  }
  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), tls);
  // Sends the host name for SNI, so a server holding several certificates presents the matching
  // one.
  if (SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1) {
    throw boost::system::system_error(asio::error::invalid_argument);
  }
  // Besides the chain check set up in post_streamed, the certificate must name url.host.
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_await bhttp::async_write(stream, request, asio::use_awaitable);
  co_await read_reply(stream, deadlines, limits, sink);
}

// Maps Stalled to kStalled and a Beast timeout to kConnectTimedOut. Any other error becomes
// kUnreachable, with its message as detail.
OutboundFailure describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Stalled&) {
    return {.kind = OutboundFailure::Kind::kStalled, .detail = {}};
  } catch (const boost::system::system_error& error) {
    if (error.code() == beast::error::timeout) {
      return {.kind = OutboundFailure::Kind::kConnectTimedOut, .detail = {}};
    }
    return {.kind = OutboundFailure::Kind::kUnreachable, .detail = error.code().message()};
  } catch (const std::exception& error) {
    return {.kind = OutboundFailure::Kind::kUnreachable, .detail = error.what()};
  }
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Outside text goes into logs and job failures: keep it short and printable.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, kMaxMessage)) {
    // Text is first cut to kMaxMessage bytes. Then control bytes and DEL become spaces, bytes of
    // 0x80 and above are kept, and outer spaces are trimmed.
    out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
  }
  return trimmed(out);
}

}  // namespace

std::expected<void, OutboundFailure> post_streamed(const Url& url, const OutboundPost& request,
                                                   const OutboundLimits& limits,
                                                   const ReplySink& sink) {
  asio::io_context context;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // Peers are checked against the system's default certificate store.
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  std::expected<void, OutboundFailure> result;
  asio::co_spawn(context, exchange(url, request, limits, sink, tls),
                 [&](std::exception_ptr failure) {
                   // Runs on the same thread inside context.run(). A coroutine that finishes
                   // without throwing leaves result as success.
                   if (failure) result = std::unexpected(describe(failure));
                 });
  // Blocks until the coroutine and its completion handler are done.
  context.run();
  return result;
}

std::expected<WholeReply, OutboundFailure> post_whole(const Url& url, const OutboundPost& request,
                                                      const OutboundLimits& limits) {
  WholeReply reply;
  // Both callbacks always return true, so the whole body is read, up to max_body.
  const ReplySink sink{.head =
                           [&](const ReplyHead& head) {
                             reply.status = head.status;
                             reply.retry_after = head.retry_after;
                             return true;
                           },
                       .body =
                           [&](std::string_view piece) {
                             reply.body.append(piece);
                             return true;
                           }};
  if (auto done = post_streamed(url, request, limits, sink); !done) {
    return std::unexpected(done.error());
  }
  return reply;
}

std::string error_message(std::string_view body) {
  // Parses without exceptions. Text that is not JSON becomes a discarded value, which is not an
  // object and so yields an empty string.
  const auto reply = nlohmann::json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply.contains("error")) return {};
  const auto& error = reply["error"];
  // Accepts {"error":{"message":"..."}} and {"error":"..."}; any other shape gives an empty
  // string.
  if (error.is_object() && error.value("message", nlohmann::json()).is_string()) {
    return printable(error["message"].get<std::string>());
  }
  if (error.is_string()) return printable(error.get<std::string>());
  return {};
}

}  // namespace skivra::server::http
