/*
 * Sends one POST and turns transport failures into this engine's error texts, keeping any HTTP
 * reply, whatever its status, as a result.
 */
#include "speech/hosted/transport.hpp"

#include "speech/hosted/errors.hpp"

namespace skivra::server::speech::hosted {
namespace {

// Caps the reply body that post_whole accepts at 64 MiB.
constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

}  // namespace

base::Result<http::WholeReply> post(const http::Url& url, const http::OutboundPost& request,
                                    std::chrono::milliseconds deadline) {
  auto reply = http::post_whole(
      url, request,
      {.connect = deadline, .stall = deadline, .total = deadline, .max_body = kMaxReplyBytes});
  if (reply) return std::move(*reply);
  // Only kUnreachable keeps its detail; every other failure kind is reported as kTimedOut.
  if (reply.error().kind == http::OutboundFailure::Kind::kUnreachable) {
    return std::unexpected(std::string(kUnreachable) + reply.error().detail);
  }
  return std::unexpected(std::string(kTimedOut));
}

}  // namespace skivra::server::speech::hosted
