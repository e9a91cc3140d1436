#include "speech/hosted/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "speech/hosted/errors.hpp"

namespace skivra::server::speech::hosted {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

bhttp::request<bhttp::string_body> make_request(const http::Url& url, const Post& post) {
  bhttp::request<bhttp::string_body> request(bhttp::verb::post, url.path, 11);
  const bool default_port = url.port == (url.tls ? 443 : 80);
  const std::string host =
      url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  request.set(bhttp::field::host, default_port ? host : host + ":" + std::to_string(url.port));
  request.set(bhttp::field::user_agent, "skivra-server");
  request.set(bhttp::field::accept, "application/json");
  request.set(bhttp::field::content_type, post.content_type);
  if (!post.bearer.empty()) request.set(bhttp::field::authorization, "Bearer " + post.bearer);
  request.body() = post.body;
  request.prepare_payload();
  return request;
}

template <class Stream>
asio::awaitable<PostReply> exchange(Stream& stream, bhttp::request<bhttp::string_body>& request) {
  co_await bhttp::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(kMaxReplyBytes);
  co_await bhttp::async_read(stream, buffer, parser, asio::use_awaitable);
  auto response = parser.release();
  co_return PostReply{.status = response.result_int(), .body = std::move(response.body())};
}

// The stream's deadline is set once, before connecting, so it bounds the
// whole exchange: a service that trickles its answer still times out.
asio::awaitable<PostReply> call(const http::Url& url, const Post& post, asio::ssl::context& tls) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_after(post.deadline);
  const auto endpoints =
      co_await resolver.async_resolve(url.host, std::to_string(url.port), asio::use_awaitable);
  co_await tcp_stream.async_connect(endpoints, asio::use_awaitable);
  auto request = make_request(url, post);
  if (!url.tls) co_return co_await exchange(tcp_stream, request);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), tls);
  if (SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1) {
    throw boost::system::system_error(asio::error::invalid_argument);
  }
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  co_return co_await exchange(stream, request);
}

std::string describe(const boost::system::system_error& error) {
  if (error.code() == beast::error::timeout) return std::string(kTimedOut);
  return std::string(kUnreachable) + error.code().message();
}

}  // namespace

base::Result<PostReply> post(const http::Url& url, const Post& request) {
  asio::io_context context;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(asio::ssl::verify_peer);
  base::Result<PostReply> result = std::unexpected(std::string(kTimedOut));
  asio::co_spawn(context, call(url, request, tls),
                 [&](std::exception_ptr failure, PostReply reply) {
                   if (!failure) {
                     result = std::move(reply);
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const boost::system::system_error& error) {
                     result = std::unexpected(describe(error));
                   } catch (const std::exception& error) {
                     result = std::unexpected(std::string(kUnreachable) + error.what());
                   }
                 });
  context.run();
  return result;
}

}  // namespace skivra::server::speech::hosted
