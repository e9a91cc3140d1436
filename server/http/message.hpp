#pragma once
// The server's own view of one HTTP exchange. Handlers see these plain types
// and never Beast's, so they can be called directly in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/file_body.hpp"

namespace skivra::server::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as received: path and query
  std::string path;    // target without the query
  std::string query;   // text after "?", may be empty
  Fields headers;      // names as received
  std::string body;
  bool peer_is_loopback = false;
  std::string peer_address;  // the client's IP address as text; empty when unknown
  Fields path_params;        // decoded values of the route's "{name}" segments

  // Value of the route's "{name}" segment, if the route has one.
  std::optional<std::string_view> path_param(std::string_view name) const;

  // First header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  // Percent-decoded value of the first query parameter of that name.
  std::optional<std::string> query_param(std::string_view name) const;
  // The same as a whole number (an optional minus sign and digits, nothing
  // else); nothing when it is absent or not one.
  std::optional<std::int64_t> query_integer(std::string_view name) const;
};

// Hands one piece of a produced body to the client; false once the client
// has gone or the server is stopping, after which nothing more is sent. An
// empty piece sends nothing and only asks whether the client is still there.
using BodyWriter = std::function<bool(std::string_view piece)>;
// Makes a body while it is sent (server-sent events): runs on a thread of
// its own and returns when the body is complete.
using BodyProducer = std::function<void(const BodyWriter& write)>;

struct Response {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  Fields headers;      // extra headers; values are checked before sending
  bool close = false;  // end the connection after this response
  // When set, the body is this part of a file, read as it is sent; `body`
  // is not used.
  std::optional<FileBody> file;
  // When set, the body is what this writes, sent in chunks as it comes;
  // `body` is not used and the connection closes at its end.
  std::shared_ptr<const BodyProducer> producer;

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

bool iequals(std::string_view a, std::string_view b);

// Splits "a=1&b=x%20y" into decoded pairs ("+" is a blank, bad escapes kept
// as they are).
Fields parse_query(std::string_view query);
std::string percent_decode(std::string_view text, bool plus_is_space);
// Encodes everything outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode(std::string_view text);

// True when a header value can be sent as is (no CR, LF or NUL).
bool safe_header_value(std::string_view value);

// True when an Accept-Encoding value takes `coding` (RFC 9110 section
// 12.5.3): named with a q-value above 0, or covered by "*" when not named.
// An absent header counts as identity only.
bool accepts_coding(std::optional<std::string_view> accept_encoding, std::string_view coding);

// True when an If-None-Match value ("*" or a list of entity tags) matches
// `etag` by the weak comparison that field uses (RFC 9110 section 13.1.2).
bool none_match_hits(std::string_view if_none_match, std::string_view etag);

}  // namespace skivra::server::http
