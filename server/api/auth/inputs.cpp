#include "api/auth/inputs.hpp"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <cctype>

#include "http/message.hpp"

namespace skivra::server::api::auth {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos) {
    return false;
  }
  while (!domain.empty()) {
    const auto dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    if (!std::ranges::all_of(label, [](unsigned char c) { return std::isalnum(c) || c == '-'; })) {
      return false;
    }
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
    if (domain.empty()) return false;  // trailing dot
  }
  return true;
}

bool valid_local_part(std::string_view local) {
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~.";
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos) {
    return false;
  }
  return std::ranges::all_of(local, [&](unsigned char c) {
    return std::isalnum(c) || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

constexpr std::array<std::string_view, 12> kLanguages = {"en-US", "en-GB", "es", "fr", "de", "it",
                                                         "nl",    "ga",    "sv", "fi", "da", "nb"};

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view text) {
  const std::string_view trimmed = trim(text);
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
  if (trimmed.empty() || trimmed.size() > 100) return std::nullopt;
  if (std::ranges::any_of(trimmed, [](unsigned char c) { return is_control(c); })) {
    return std::nullopt;
  }
  return std::string(trimmed);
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
  if (uri == "skivra://auth-callback" || uri == "skivra://auth-callback/") return true;
  auto parsed = boost::urls::parse_absolute_uri(uri);
  if (!parsed || parsed->has_userinfo() || !parsed->has_authority()) return false;
  const auto scheme = parsed->scheme();
  const std::string host(parsed->encoded_host());
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]")) {
    return true;
  }
  if (public_url.empty()) return false;
  auto own = boost::urls::parse_absolute_uri(public_url);
  if (!own) return false;
  const bool same_origin =
      scheme == own->scheme() && parsed->encoded_host() == own->encoded_host() &&
      parsed->port_number() == own->port_number() && parsed->has_port() == own->has_port();
  const auto path = parsed->encoded_path();
  const bool page = path.empty() || path == "/" || path == "/desktop-authorize";
  return same_origin && page && !parsed->has_query();
}

std::string with_query(
    std::string_view uri,
    std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  std::string out(uri);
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
