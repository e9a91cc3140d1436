/*
 * Answers CORS preflights and adds CORS headers to other responses. The allowed origins are a
 * fixed list, plus any loopback http origin when the policy is built with that option. preflight
 * answers only OPTIONS requests that carry Origin and a requested method. decorate then adds Vary
 * and, for allowed origins, Allow-Origin to every response that has an Origin header, except one
 * that already carries Vary: Origin.
 */
#include "http/cors.hpp"

#include <algorithm>
#include <cctype>

namespace skivra::server::http {
namespace {

constexpr std::string_view kMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
// Seconds a browser may keep the preflight answer.
constexpr std::string_view kMaxAge = "600";

// Request headers the front end sends; anything else a page asks for is
// echoed only when it is a plain list of header names.
bool header_list_is_plain(std::string_view list) {
  // Any other character, such as a colon or line break, sends back the fixed header list instead;
  // an empty list counts as plain.
  return std::ranges::all_of(list, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == ',' || c == ' ';
  });
}

}  // namespace

bool is_loopback_http_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  std::string_view rest = origin.substr(kScheme.size());
  std::string_view host;
  // The host must be one of these literal forms, right after the scheme.
  for (std::string_view candidate : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest.starts_with(candidate)) {
      host = candidate;
      break;
    }
  }
  if (host.empty()) return false;
  rest.remove_prefix(host.size());
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  return std::ranges::all_of(rest.substr(1), [](unsigned char c) { return std::isdigit(c); });
}

CorsPolicy::CorsPolicy(std::vector<std::string> origins, bool any_loopback)
    : origins_(std::move(origins)), any_loopback_(any_loopback) {}

bool CorsPolicy::allows(std::string_view origin) const {
  // An exact string match: case, port and a trailing slash all count.
  if (std::ranges::find(origins_, origin) != origins_.end()) return true;
  return any_loopback_ && is_loopback_http_origin(origin);
}

std::optional<Response> CorsPolicy::preflight(const Request& request) const {
  if (request.method != "OPTIONS") return std::nullopt;
  const auto origin = request.header("Origin");
  const auto method = request.header("Access-Control-Request-Method");
  // Anything else is not a preflight and goes on to normal handling.
  if (!origin || !method) return std::nullopt;
  Response response;
  response.content_type.clear();
  // Set on refusals too, since the answer depends on the origin.
  response.set_header("Vary", "Origin");
  if (!allows(*origin)) {
    // A refused preflight carries no Allow-Origin, so the browser does not send the real request.
    response.status = 403;
    return response;
  }
  response.status = 204;
  response.set_header("Access-Control-Allow-Origin", std::string(*origin));
  response.set_header("Access-Control-Allow-Methods", std::string(kMethods));
  const auto asked = request.header("Access-Control-Request-Headers");
  if (asked && header_list_is_plain(*asked)) {
    response.set_header("Access-Control-Allow-Headers", std::string(*asked));
  } else {
    response.set_header("Access-Control-Allow-Headers",
                        "Authorization, Content-Type, X-Workspace-Token");
  }
  response.set_header("Access-Control-Max-Age", std::string(kMaxAge));
  return response;
}

void CorsPolicy::decorate(const Request& request, Response& response) const {
  const auto origin = request.header("Origin");
  if (!origin) return;
  // The name is compared ignoring case, but the value must be exactly "Origin".
  for (const auto& [name, value] : response.headers) {
    if (iequals(name, "Vary") && value == "Origin") return;  // a preflight answer is complete
  }
  response.set_header("Vary", "Origin");
  // A disallowed origin gets Vary but no Allow-Origin, so the browser keeps the response from the
  // page.
  if (allows(*origin)) response.set_header("Access-Control-Allow-Origin", std::string(*origin));
}

}  // namespace skivra::server::http
