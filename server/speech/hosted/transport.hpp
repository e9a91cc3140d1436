#pragma once
// One POST to the transcription service with a deadline for the whole
// exchange, so a service that trickles its answer still times out.

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "http/outbound.hpp"

namespace skivra::server::speech::hosted {

// Transport failures (refused, unreachable, timed out, TLS) are errors; any
// HTTP status is a reply.
base::Result<http::WholeReply> post(const http::Url& url, const http::OutboundPost& request,
                                    std::chrono::milliseconds deadline);

}  // namespace skivra::server::speech::hosted
