/*
 * Percent-encodes outgoing query values and pulls decoded parameters out of an HTTP request line
 * or a URL. request_param and url_param cut out the query and hand it to query_param, which finds
 * the first matching name=value piece and runs its value through percent_decode.
 */
#include "lib/auth/query.hpp"

#include "lib/launch/second_instance.hpp"

namespace skivra::auth {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Request lines split on ASCII white space, as the HTTP grammar has it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Each byte of 0x80 or more becomes two bytes: 0xE9 gives 0xC3 0xA9, the UTF-8 form of U+00E9.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | byte >> 6));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view value) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High nibble first, then low: 0xFF gives "%FF" and a space (0x20) gives "%20".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
               hex_value(value[i + 2]) >= 0) {
      // Only a "%" followed by two hex digits is decoded; in "%%41" the first "%" fails the check
      // and is copied, then "%41" becomes "A".
      bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // If replace_invalid_utf8 changes nothing the bytes are returned as they are; otherwise the
  // whole string is re-read as Latin-1, so "%E9" yields U+00E9.
  if (launch::replace_invalid_utf8(bytes) == bytes) return bytes;
  return latin1_to_utf8(bytes);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    const std::size_t amp = query.find('&');
    // substr with npos takes the rest, so the last piece needs no trailing "&"; an empty piece
    // from "&&" has no "=" and is skipped.
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return percent_decode(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> request_param(std::string_view request_line, std::string_view name) {
  std::size_t i = 0;
  const auto next_token = [&]() -> std::string_view {
    while (i < request_line.size() && is_space(request_line[i])) ++i;
    const std::size_t start = i;
    while (i < request_line.size() && !is_space(request_line[i])) ++i;
    return request_line.substr(start, i - start);
  };
  (void)next_token();
  // The first token, the method, was skipped; the second is the request target, and with fewer
  // than two tokens it is empty and holds no "?".
  const std::string_view target = next_token();
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  return query_param(target.substr(question + 1), name);
}

std::optional<std::string> url_param(std::string_view url, std::string_view name) {
  const std::size_t question = url.find('?');
  const std::size_t hash = url.find('#');
  // Without a "#", find gives npos, which is never below question; a "#" before the "?" puts the
  // "?" inside the fragment.
  if (question == std::string_view::npos || hash < question) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  // When there is no "#", find returns npos and the whole rest is the query.
  return query_param(query.substr(0, query.find('#')), name);
}

}  // namespace skivra::auth
