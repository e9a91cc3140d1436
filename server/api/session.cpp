/*
 * Turns a request's bearer token into a Caller and guards routes with it. The token from
 * Authorization is hashed and looked up as a live session, the session's user is loaded, and
 * X-Workspace-Token is resolved to one of that user's memberships. signed_in runs that check
 * before a handler, local_convenience lets only loopback clients with a local Host reach its
 * handler, acting_workspace picks the workspace a call works in, and open_session makes a token of
 * which only the hash is stored.
 */
#include "api/session.hpp"

#include <algorithm>
#include <cctype>

#include "api/codes.hpp"

namespace skivra::server::api {
namespace {

// Random bytes asked of random_token for each new session token.
constexpr std::size_t kSessionTokenBytes = 32;
// A longer workspace header is not looked up, so the caller counts as naming a foreign workspace.
constexpr std::size_t kMaxWorkspaceToken = 128;

// The scheme matches case-insensitively and the header must be longer than "bearer ". Spaces
// around the token are trimmed, and only 1 to 256 letters, digits, '-' or '_' pass. "Bearer  abc "
// gives "abc"; "Bearer" alone gives nothing.
std::optional<std::string_view> bearer_token(const http::Request& request) {
  const auto header = request.header("Authorization");
  if (!header) return std::nullopt;
  std::string_view value = *header;
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() <= kScheme.size() || !http::iequals(value.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  value.remove_prefix(kScheme.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  const bool plain =
      !value.empty() && value.size() <= 256 && std::ranges::all_of(value, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
      });
  if (!plain) return std::nullopt;
  return value;
}

// The host of "host[:port]" (IPv6 in brackets), lower-cased; nothing when the
// port is not digits or the host is empty.
std::optional<std::string> authority_host(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  // For "[::1]:8080" the host keeps its brackets, giving "[::1]", and the port is ":8080"; for an
  // unbracketed name the first ':' splits it.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty()) {
    // Drops the separator; "host:" or a port longer than 5 digits is refused, and "a:b:c" fails
    // because "b:c" is not digits.
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  std::string lower(host);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

bool local_host_header(std::string_view host, std::string_view public_url) {
  const auto named = authority_host(host);
  if (!named) return false;
  if (*named == "127.0.0.1" || *named == "localhost" || *named == "[::1]") return true;
  const auto scheme_end = public_url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = public_url.substr(scheme_end + 3);
  const auto own = authority_host(rest.substr(0, rest.find('/')));
  return own && *own == *named;
}

std::string token_digest(std::string_view token) {
  return crypto::digest_bytes(crypto::sha256(token));
}

// Answers 401 for a missing or malformed header, a token with no live session, or a session whose
// user is gone; store failures become 500.
std::expected<Caller, http::Response> authenticate(Services& services,
                                                   const http::Request& request) {
  store::Accounts accounts(services.database);
  const auto token = bearer_token(request);
  if (!token) return std::unexpected(http::failure(401, text::kUnauthorized));
  auto session = accounts.live_session(token_digest(*token), services.now());
  if (!session) return std::unexpected(services.internal_error("session", session.error()));
  if (!*session) return std::unexpected(http::failure(401, text::kUnauthorized));
  auto user = accounts.user_by_id((*session)->user_id);
  if (!user) return std::unexpected(services.internal_error("session.user", user.error()));
  if (!*user) return std::unexpected(http::failure(401, text::kUnauthorized));

  Caller caller{std::move(**user), (*session)->session_id, std::nullopt, false};
  const auto workspace_token = request.header("X-Workspace-Token");
  // An empty header counts as absent. A membership found for the token is kept; otherwise,
  // including an oversized token, foreign_workspace is set.
  if (workspace_token && !workspace_token->empty()) {
    if (workspace_token->size() <= kMaxWorkspaceToken) {
      auto membership = accounts.membership(caller.user.id, *workspace_token);
      if (!membership) {
        return std::unexpected(services.internal_error("session.workspace", membership.error()));
      }
      caller.workspace = std::move(*membership);
    }
    caller.foreign_workspace = !caller.workspace.has_value();
  }
  return caller;
}

http::Handler signed_in(Services& services, CallerHandler handler) {
  // Services is captured by reference and must outlive the returned handler.
  return [&services, handler = std::move(handler)](const http::Request& request) {
    auto caller = authenticate(services, request);
    if (!caller) return std::move(caller.error());
    return handler(request, *caller);
  };
}

http::Handler local_convenience(Services& services, http::Handler handler) {
  return [&services, handler = std::move(handler)](const http::Request& request) {
    // Answers 404 so the route does not exist for a non-local server or a non-loopback peer.
    if (!services.settings.local || !request.peer_is_loopback) {
      return http::failure(404, "not found");
    }
    // A missing Host becomes "", which has no host, so it gets 421.
    if (!local_host_header(request.header("Host").value_or(""), services.settings.public_url)) {
      return http::failure(421, text::kForeignHost);
    }
    return handler(request);
  };
}

// Order: the header's membership, a refusal for a foreign header, the membership of the user's
// default workspace, then the first membership, and a refusal when there is none.
std::expected<store::Membership, http::Response> acting_workspace(Services& services,
                                                                  const Caller& caller) {
  store::Accounts accounts(services.database);
  if (caller.workspace) return *caller.workspace;
  if (caller.foreign_workspace) {
    return std::unexpected(http::refused(kWorkspaceForbidden, text::kWorkspaceForbidden));
  }
  auto memberships = accounts.memberships(caller.user.id);
  if (!memberships) {
    return std::unexpected(services.internal_error("workspace", memberships.error()));
  }
  auto own = std::ranges::find(*memberships, caller.user.default_workspace_id,
                               &store::Membership::workspace_id);
  if (own != memberships->end()) return *own;
  if (!memberships->empty()) return memberships->front();
  return std::unexpected(http::refused(kWorkspaceForbidden, text::kWorkspaceForbidden));
}

std::expected<std::string, http::Response> open_session(Services& services, std::int64_t user_id,
                                                        std::string_view method) {
  store::Accounts accounts(services.database);
  // The token goes back to the client only here; the session keeps its digest and expires
  // session_lifetime_seconds after now.
  std::string token = crypto::random_token(kSessionTokenBytes);
  const std::int64_t now = services.now();
  auto added = accounts.add_session(user_id, token_digest(token), method, now,
                                    now + services.settings.session_lifetime_seconds);
  if (!added) return std::unexpected(services.internal_error("session.open", added.error()));
  return token;
}

}  // namespace skivra::server::api
