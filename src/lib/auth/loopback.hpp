// google_oauth_desktop: authorization code with PKCE through the system
// browser, caught by a one-shot HTTP listener on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/auth/flow.hpp"
#include "lib/auth/page.hpp"

namespace skivra::auth {

struct LoopbackRequest {
  std::string client_id{};
  std::optional<std::string> scope{};
  std::optional<std::string> access_type{};
  std::optional<std::string> prompt{};
  bool include_granted_scopes = false;
  OAuthPageCopy copy{};

  // From the decoded command arguments (absent optionals are null).
  static LoopbackRequest from_args(const shell::Json& args);
};

// How long and how much one connection may take to send its request head.
struct ListenerLimits {
  std::chrono::milliseconds head_timeout{5000};
  std::size_t head_cap = 16 * 1024;
  std::size_t open_connections = 16;  // read side by side; more wait in the backlog
};

std::string loopback_authorization_url(std::string_view endpoint, const LoopbackRequest& request,
                                       std::string_view challenge, std::string_view state,
                                       std::string_view redirect_uri);

// The redirect's outcome from its request line: the code, or the text the
// command fails with. An error parameter wins over everything, then the state
// must match, then a code must be there.
shell::Result<std::string> decide_redirect(std::string_view request_line, std::string_view state);

// Runs the whole flow on the calling thread; returns when the redirect came,
// the flow was cancelled, or a step failed.
shell::Result<shell::Json> run_loopback_flow(const FlowEnv& env, const LoopbackRequest& request,
                                             const ListenerLimits& limits = {});

}  // namespace skivra::auth
