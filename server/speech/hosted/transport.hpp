#pragma once
// One HTTP or HTTPS POST with a deadline for the whole exchange, for the
// hosted transcription client. Certificates are checked against the
// system's trust store and the host name.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http/url.hpp"

namespace skivra::server::speech::hosted {

struct PostReply {
  unsigned status = 0;
  std::string body;
};

struct Post {
  std::string content_type;
  std::string body;
  std::string bearer;  // sent as Authorization when not empty; never logged
  std::chrono::milliseconds deadline{};
};

// Transport failures (refused, unreachable, timed out, TLS) are errors; any
// HTTP status is a reply.
base::Result<PostReply> post(const http::Url& url, const Post& request);

}  // namespace skivra::server::speech::hosted
