#pragma once
// One HTTP or HTTPS POST to an outside service whose reply is handed over
// piece by piece as it arrives, for the clients of hosted speech and
// language-model services. Certificates are checked against the system's
// trust store and the host name.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "http/url.hpp"

namespace skivra::server::http {

struct OutboundPost {
  std::string content_type;
  std::string accept = "application/json";
  std::string body;
  std::string bearer;  // sent as Authorization when not empty; never logged
};

// Every wait is bounded by `total` from the start. Resolving, connecting,
// the TLS handshake and sending the request must end within `connect`; each
// piece of the reply (its head, then every read of its body) within `stall`
// of the previous one.
struct OutboundLimits {
  std::chrono::milliseconds connect{};
  std::chrono::milliseconds stall{};
  std::chrono::milliseconds total{};
  std::size_t max_body = 64 * 1024 * 1024;
};

struct ReplyHead {
  unsigned status = 0;
  std::string retry_after;  // the header's text, empty when absent
};

// What went wrong before the reply ended.
struct OutboundFailure {
  enum class Kind {
    kConnectTimedOut,  // no connection (or the request not sent) in time
    kStalled,          // a reply piece did not come in time
    kUnreachable,      // refused, unknown host, TLS failure, broken reply…
  };
  Kind kind;
  std::string detail;  // the system's words, for kUnreachable
};

struct ReplySink {
  // Return false to stop reading; the exchange then ends without failure.
  std::function<bool(const ReplyHead&)> head;
  std::function<bool(std::string_view piece)> body;
};

std::expected<void, OutboundFailure> post_streamed(const Url& url, const OutboundPost& request,
                                                   const OutboundLimits& limits,
                                                   const ReplySink& sink);

// The whole reply at once, with any HTTP status.
struct WholeReply {
  unsigned status = 0;
  std::string retry_after;
  std::string body;
};
std::expected<WholeReply, OutboundFailure> post_whole(const Url& url, const OutboundPost& request,
                                                      const OutboundLimits& limits);

// The service's own words from an error body (`{"error": {"message": …}}` or
// `{"error": "…"}`), shortened and made printable; empty when there are none.
std::string error_message(std::string_view body);

}  // namespace skivra::server::http
