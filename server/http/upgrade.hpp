#pragma once
// A connection handed over by the HTTP server after an upgrade request: the
// socket, the bytes already read past the request, and the request both as
// the server's plain type and as Beast's message (which the WebSocket
// handshake answers).

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/message.hpp"

namespace skivra::server::http {

struct Upgraded {
  Request request;
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  boost::beast::http::request<boost::beast::http::string_body> message;
};

}  // namespace skivra::server::http
