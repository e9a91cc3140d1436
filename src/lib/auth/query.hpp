// Query values on the way out (percent-encoding) and on the way back
// (parameters of the redirect's request line or of a skivra:// link).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skivra::auth {

// Every byte except A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper case).
std::string percent_encode(std::string_view value);

// "+" is a space and "%XX" that byte; anything else, a stray "%" included, is
// copied. Bytes that do not form UTF-8 are taken as U+0080..U+00FF, so the
// result is always valid UTF-8 and survives the trip into JSON.
std::string percent_decode(std::string_view value);

// The decoded value of the first "name=value" piece of `query` ("&"-separated)
// whose name is exactly `name`. Pieces without "=" are skipped.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// From an HTTP request line ("GET /?code=... HTTP/1.1"): the query of its
// second token. No second token, or no "?" in it: no parameters.
std::optional<std::string> request_param(std::string_view request_line, std::string_view name);

// From a URL: the query between the first "?" and the following "#". A "?"
// inside the fragment starts no query.
std::optional<std::string> url_param(std::string_view url, std::string_view name);

}  // namespace skivra::auth
