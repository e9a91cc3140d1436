// Percent-decoding and query parsing: the desktop's (redirect request line,
// skivra:// links) and the server's (every request's query). The input is
// read as text to decode and also, split at its first NUL, as a name and a
// value to encode and find again.
#include <algorithm>

#include "check.hpp"
#include "http/message.hpp"
#include "lib/auth/query.hpp"

using namespace skivra;
namespace http = skivra::server::http;

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only unreserved characters and "%XX" with upper-case hex.
bool encoded_form(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (unreserved(text[i])) continue;
    if (text[i] != '%' || i + 2 >= text.size() || !hex_digit(text[i + 1]) ||
        !hex_digit(text[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

void check_desktop(std::string_view text, std::string_view name, std::string_view value) {
  const std::string decoded = auth::percent_decode(text);
  FUZZ_CHECK(fuzz::valid_utf8(decoded));
  const std::string encoded = auth::percent_encode(value);
  FUZZ_CHECK(encoded_form(encoded));
  if (fuzz::valid_utf8(value)) FUZZ_CHECK(auth::percent_decode(encoded) == value);

  for (const auto& found : {auth::query_param(text, name), auth::url_param(text, name),
                            auth::request_param(text, name)}) {
    if (found) FUZZ_CHECK(fuzz::valid_utf8(*found));
  }
  if (name.empty() || name.find_first_of("&=") != std::string_view::npos ||
      !fuzz::valid_utf8(value)) {
    return;
  }
  // A parameter the program itself wrote is found again, even after others.
  const std::string query = "other=1&" + std::string(name) + "=" + encoded;
  if (name != "other") FUZZ_CHECK(auth::query_param(query, name) == std::string(value));
  // A link's fragment and a request line's blanks end the query, so names
  // holding them cannot be found there.
  if (name.find('#') == std::string_view::npos) {
    FUZZ_CHECK(auth::url_param("skivra://auth?" + query + "#x?y", name) ==
               auth::query_param(query, name));
  }
  if (name.find_first_of(" \t\n\r\f\v") == std::string_view::npos) {
    FUZZ_CHECK(auth::request_param("GET /cb?" + query + " HTTP/1.1", name) ==
               auth::query_param(query, name));
  }
}

void check_server(std::string_view text, std::string_view name, std::string_view value) {
  const std::string encoded = http::percent_encode(value);
  // One rule for both sides of the sign-in.
  FUZZ_CHECK(encoded == auth::percent_encode(value));
  FUZZ_CHECK(http::percent_decode(encoded, true) == value);
  FUZZ_CHECK(http::percent_decode(encoded, false) == value);
  FUZZ_CHECK(http::percent_decode(text, false).size() <= text.size());

  const http::Fields fields = http::parse_query(text);
  http::Request request;
  request.query = std::string(text);
  const auto first = request.query_param(name);
  const auto listed = std::find_if(fields.begin(), fields.end(),
                                   [&](const auto& field) { return field.first == name; });
  FUZZ_CHECK(first.has_value() == (listed != fields.end()));
  if (first) FUZZ_CHECK(*first == listed->second);

  const http::Fields written =
      http::parse_query(http::percent_encode(name) + "=" + encoded + "&&x=%zz+%4");
  FUZZ_CHECK(written.size() == 2);
  FUZZ_CHECK(written[0].first == name && written[0].second == value);
  FUZZ_CHECK(written[1].first == "x" && written[1].second == "%zz %4");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto nul = text.find('\0');
  const std::string_view name = text.substr(0, nul);
  const std::string_view value = nul == std::string_view::npos ? "" : text.substr(nul + 1);
  check_desktop(text, name, value);
  check_server(text, name, value);
  return 0;
}
