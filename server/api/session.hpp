#pragma once
// Bearer sessions and the workspace header, checked on every call that
// needs a signed-in user.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "store/accounts.hpp"

namespace skivra::server::api {

struct Caller {
  store::User user;
  std::int64_t session_id = 0;
  // The workspace named by X-Workspace-Token when the user is a member.
  std::optional<store::Membership> workspace;
  // X-Workspace-Token named a workspace the user is not a member of.
  bool foreign_workspace = false;
};

using CallerHandler = std::function<http::Response(const http::Request&, const Caller&)>;

// 401 without a valid session; 500 when the store fails.
std::expected<Caller, http::Response> authenticate(Services& services,
                                                   const http::Request& request);
// Wraps a handler that needs a signed-in caller.
http::Handler signed_in(Services& services, CallerHandler handler);

// Local-mode conveniences (mailbox, consent page, ...) answer loopback
// clients of a --local server only; to everyone else they do not exist. A
// loopback request naming another Host is refused with 421: it comes from a
// page whose name was rebound to this machine and must not read codes or
// accounts.
http::Handler local_convenience(Services& services, http::Handler handler);

// Whether a Host header names this machine: 127.0.0.1, localhost or [::1],
// or the host of `public_url`, each with or without a port.
bool local_host_header(std::string_view host, std::string_view public_url);

// The workspace a call acts on: the one of X-Workspace-Token, else the
// user's own. Refused (code 1003) when the header names a foreign workspace.
std::expected<store::Membership, http::Response> acting_workspace(Services& services,
                                                                  const Caller& caller);

// A new session for `user_id`; returns the bearer token (only its hash is kept).
std::expected<std::string, http::Response> open_session(Services& services, std::int64_t user_id,
                                                        std::string_view method);

// The hash under which a session token is stored.
std::string token_digest(std::string_view token);

}  // namespace skivra::server::api
