/*
 * Checks and normalizes what sign-in callers send: e-mail addresses, display names, language
 * codes, PKCE values, desktop state and redirect addresses. Names and display text are decoded by
 * a strict UTF-8 decoder and refused when any code point is a control or bidirectional formatting
 * character. Redirect checks use a hand-written splitter that breaks an http(s) address into
 * scheme, host, port and path-with-query. Those parts are compared as text against loopback hosts
 * or the server's own public address. with_query builds the address an answer is sent back to.
 */
#include "api/auth/inputs.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "http/message.hpp"

namespace skivra::server::api::auth {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // All blank, or empty: returns an empty view, which callers refuse.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The code points of UTF-8 `text`, or nothing when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0
    // gives 4.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Continuation bytes 0x80 to 0xBF cannot lead. 0xC0 and 0xC1 could only encode overlong forms,
    // and leads past 0xF4 start values above U+10FFFF. A sequence cut short by the end of text is
    // refused too.
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) {
      return std::nullopt;
    }
    // The mask keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4. For "é"
    // (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    // Indexed by length, this is the smallest value that needs that many bytes. E0 80 AE decodes
    // to 0x2E, which is below 0x800, so it is refused as overlong.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(point);
    i += length;
  }
  return out;
}

// Control characters (C0, DEL, C1) and the bidirectional embeddings,
// overrides and isolates, which make a name display as other text.
bool hidden_in_names(char32_t point) {
  // Direction marks such as U+200F lie outside these ranges and stay allowed; only the embedding,
  // override and isolate blocks are refused.
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

bool valid_domain(std::string_view domain) {
  // A dot is required, so single-label hosts such as "localhost" are refused.
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos) {
    return false;
  }
  while (!domain.empty()) {
    const auto dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    // The cast to unsigned char keeps std::isalnum defined for bytes above 0x7F.
    if (!std::ranges::all_of(label, [](unsigned char c) { return std::isalnum(c) || c == '-'; })) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
    // For "example.com.", the label "com" is followed by a dot and nothing after it, so the
    // address is refused.
    if (domain.empty()) return false;  // trailing dot
  }
  return true;
}

bool valid_local_part(std::string_view local) {
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~.";
  // A quote is not in kSpecials, so quoted local parts are refused; dots are allowed, but not
  // first, last or doubled.
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos) {
    return false;
  }
  return std::ranges::all_of(local, [&](unsigned char c) {
    return std::isalnum(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Exact, case-sensitive entries: "en" and "de-DE" do not match.
constexpr std::array<std::string_view, 12> kLanguages = {"en-US", "en-GB", "es", "fr", "de", "it",
                                                         "nl",    "ga",    "sv", "fi", "da", "nb"};

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters that may follow the authority: RFC 3986 path and query
// characters, no fragment.
bool url_tail_char(unsigned char c) {
  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?%";
  return std::isalnum(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

struct HttpUrl {
  std::string_view scheme;
  std::string_view host;  // as written, IPv6 with brackets
  std::string_view port;  // digits, may be empty
  std::string_view rest;  // path and query
};

// A strict reading of "http(s)://host[:port][/path][?query]" without user
// information or fragment. Hand-written on purpose: a general URL parser
// that is lenient about hosts would make this check unsafe.
std::optional<HttpUrl> split_http_url(std::string_view url) {
  HttpUrl out;
  for (std::string_view scheme : {"http", "https"}) {
    if (url.starts_with(scheme) && url.substr(scheme.size()).starts_with("://")) {
      out.scheme = scheme;
    }
  }
  if (out.scheme.empty()) return std::nullopt;
  url.remove_prefix(out.scheme.size() + 3);
  // The authority ends at the first "/" or "?". A "#" is not a delimiter, so it stays in the host
  // and fails the host character check.
  const auto end = url.find_first_of("/?");
  std::string_view authority = url.substr(0, end);
  out.rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  // Refuses "#", blanks, CR and LF anywhere in the path or query.
  if (!std::ranges::all_of(out.rest, url_tail_char)) return std::nullopt;
  // A bracketed host is kept as written, brackets included, and is later compared as text with
  // "[::1]" or the server's own host.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
  } else {
    out.host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(out.host.size());
    if (out.host.empty() || !std::ranges::all_of(out.host, [](unsigned char c) {
          return std::isalnum(c) || c == '-' || c == '.';
        })) {
      return std::nullopt;
    }
  }
  // What is left after the host must be ":" followed by 1 to 5 digits. A lone ":" or ":abc" is
  // refused.
  if (!authority.empty()) {
    out.port = authority.substr(1);
    if (authority.front() != ':' || out.port.empty() || out.port.size() > 5 ||
        !std::ranges::all_of(out.port, [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Length bounds are in bytes after trimming.
  if (trimmed.size() < 3 || trimmed.size() > 254) return std::nullopt;
  const auto at = trimmed.find('@');
  if (at == std::string_view::npos || trimmed.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  if (!valid_local_part(trimmed.substr(0, at)) || !valid_domain(trimmed.substr(at + 1))) {
    return std::nullopt;
  }
  std::string email(trimmed);
  std::ranges::transform(email, email.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return email;
}

std::optional<std::string> normalize_name(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // The 100 limit counts bytes, so "ë" counts as two.
  if (trimmed.empty() || trimmed.size() > 100) return std::nullopt;
  const auto points = code_points(trimmed);
  if (!points || std::ranges::any_of(*points, hidden_in_names)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::size_t> display_text_length(std::string_view text) {
  const auto points = code_points(text);
  if (!points || std::ranges::any_of(*points, hidden_in_names)) return std::nullopt;
  // Counts code points, not bytes: "Zoë 😀" is 9 bytes and gives 5.
  return points->size();
}

bool supported_language(std::string_view code) {
  return std::ranges::find(kLanguages, code) != kLanguages.end();
}

bool valid_code_verifier(std::string_view verifier) {
  return verifier.size() >= 43 && verifier.size() <= 128 &&
         std::ranges::all_of(verifier, [](unsigned char c) { return unreserved(c); });
}

bool valid_code_challenge(std::string_view challenge) {
  return challenge.size() == 43 && std::ranges::all_of(challenge, [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_';
         });
}

bool valid_desktop_state(std::string_view state) {
  return !state.empty() && state.size() <= 256 &&
         std::ranges::all_of(state, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

bool redirect_allowed(std::string_view uri, std::string_view public_url) {
  // The app callback is matched as exact text before parsing, because its scheme is neither http
  // nor https.
  if (uri == "skivra://auth-callback" || uri == "skivra://auth-callback/") return true;
  const auto parts = split_http_url(uri);
  if (!parts) return false;
  if (parts->scheme == "http" &&
      (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]")) {
    return true;
  }
  // An empty or unparseable public address fails here, so only loopback and app addresses remain
  // allowed.
  const auto own = split_http_url(public_url);
  if (!own || parts->scheme != own->scheme || parts->host != own->host ||
      parts->port != own->port) {
    return false;
  }
  // The path is compared exactly, so an added query such as "?next=x" is refused.
  return parts->rest.empty() || parts->rest == "/" || parts->rest == "/desktop-authorize";
}

bool same_redirect(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto left = split_http_url(a);
  const auto right = split_http_url(b);
  if (!left || !right) return false;
  const auto bare = [](const HttpUrl& url) { return url.rest.empty() || url.rest == "/"; };
  return bare(*left) && bare(*right) && left->scheme == right->scheme &&
         left->host == right->host && left->port == right->port;
}

std::string with_query(
    std::string_view uri,
    std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  std::string out(uri);
  // The search covers the whole address, so an existing query is extended with "&" rather than a
  // second "?".
  char separator = out.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : params) {
    out.push_back(separator);
    out += http::percent_encode(name);
    out.push_back('=');
    out += http::percent_encode(value);
    separator = '&';
  }
  return out;
}

}  // namespace skivra::server::api::auth
