/*
 * Small helpers for reading requests and headers: case-insensitive comparison, query splitting,
 * percent coding, and the list parsers for Accept-Encoding and If-None-Match. Request's accessors
 * search linearly and return the first match. query_param splits and decodes the whole query on
 * each call, and query_integer builds on it.
 */
#include "http/message.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace skivra::server::http {
namespace {

constexpr std::string_view kOptionalWhitespace = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kOptionalWhitespace);
  // Input made only of whitespace becomes an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kOptionalWhitespace);
  return text.substr(first, last - first + 1);
}

// The q parameter of one list member; 1 without one. "q=0", "q=0.0" and
// "q=0.000" are 0; anything that does not parse counts as not acceptable.
double quality(std::string_view parameters) {
  // Walks the semicolon-separated parameters. The first q parameter decides, and later ones are
  // ignored.
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    const std::string_view parameter = trim(parameters.substr(0, semicolon));
    parameters =
        semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    const auto eq = parameter.find('=');
    if (eq == std::string_view::npos || !iequals(trim(parameter.substr(0, eq)), "q")) continue;
    const std::string_view value = trim(parameter.substr(eq + 1));
    // Accepts 0 or 1, optionally followed by a dot and up to three digits. Values such as "10",
    // "2" or "1.2345" are malformed and give 0.
    const bool well_formed =
        !value.empty() && (value[0] == '0' || value[0] == '1') &&
        (value.size() == 1 ||
         (value[1] == '.' && value.size() <= 5 &&
          value.substr(2).find_first_not_of("0123456789") == std::string_view::npos));
    if (!well_formed) return 0;
    if (value[0] == '1') return 1;
    // Callers only check whether the value is above zero, so any non-zero fraction such as 0.001
    // returns 0.5.
    return value.find_first_of("123456789") == std::string_view::npos ? 0 : 0.5;
  }
  return 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  // ranges::equal also compares lengths, so "br" does not match "brotli". Bytes go through
  // unsigned char to keep tolower defined for values above 127.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::path_param(std::string_view name) const {
  for (const auto& [key, value] : path_params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  // Reparses the whole query on every call; the first pair with that decoded key wins.
  for (auto& [key, value] : parse_query(query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> Request::query_integer(std::string_view name) const {
  const auto text = query_param(name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  // from_chars accepts a leading minus but not a plus, and it reports values out of range. So
  // "+5", "12x" and values beyond int64 all give nothing.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // Writes the high nibble, then the low nibble; for example, byte 0xC3 becomes %C3.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

Fields parse_query(std::string_view query) {
  Fields out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces from "a&&b" or a trailing & are dropped. A piece without = gets an empty value.
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.emplace_back(percent_decode(key, true), percent_decode(value, true));
  }
  return out;
}

bool safe_header_value(std::string_view value) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would stop at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool accepts_coding(std::optional<std::string_view> accept_encoding, std::string_view coding) {
  if (!accept_encoding) return false;
  std::optional<double> named;
  std::optional<double> any;
  std::string_view rest = *accept_encoding;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view member = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto semicolon = member.find(';');
    const std::string_view name = trim(member.substr(0, semicolon));
    const std::string_view parameters =
        semicolon == std::string_view::npos ? std::string_view() : member.substr(semicolon + 1);
    // A later entry for the same coding overrides an earlier one.
    if (iequals(name, coding)) named = quality(parameters);
    if (name == "*") any = quality(parameters);
  }
  // A named entry wins over "*". For "br;q=0, *", named is 0, so the result is false even though
  // any is 1.
  return named ? *named > 0 : any.value_or(0) > 0;
}

bool none_match_hits(std::string_view if_none_match, std::string_view etag) {
  auto opaque = [](std::string_view tag) {
    // Weak comparison ignores the W/ prefix on both sides. The rest is compared byte for byte, so
    // case matters.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
  };
  const std::string_view wanted = opaque(etag);
  std::string_view rest = trim(if_none_match);
  if (rest == "*") return true;
  while (!rest.empty()) {
    // Skips separators. min maps npos to size, so a tail made only of separators empties rest.
    rest = rest.substr(std::min(rest.find_first_not_of(", \t"), rest.size()));
    if (rest.empty()) break;
    const std::size_t open = rest.starts_with("W/") ? 2 : 0;
    // Anything that is not a quoted tag makes the whole list a miss.
    if (rest.size() <= open || rest[open] != '"') return false;  // not a list of entity tags
    // The tag ends at the next quote, so a comma inside quotes is part of the tag.
    const auto close = rest.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    if (opaque(rest.substr(0, close + 1)) == wanted) return true;
    rest.remove_prefix(close + 1);
  }
  return false;
}

}  // namespace skivra::server::http
