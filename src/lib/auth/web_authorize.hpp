// desktop_web_authorize and its completion: the browser signs in at the
// service's web page, which hands a one-time code back through
// skivra://auth-callback.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/auth/flow.hpp"

namespace skivra::auth {

inline constexpr std::string_view kAuthCallbackUri = "skivra://auth-callback";

struct WebRequest {
  std::string client_id{};
  std::string redirect_uri{};  // the service's desktop-authorization page
  std::optional<std::string> scope{};

  static WebRequest from_args(const shell::Json& args);
};

// The OAuth state parameter: {"desktop_state":..., "code_challenge":...}
// written compactly, then Base64url without padding.
shell::Result<std::string> desktop_state_param(std::string_view desktop_state,
                                               std::string_view code_challenge);

std::string web_authorization_url(std::string_view endpoint, const WebRequest& request,
                                  std::string_view state_param);

// Runs the whole flow on the calling thread; returns when the callback came,
// the flow was cancelled, or a step failed.
shell::Result<shell::Json> run_web_flow(const FlowEnv& env, const WebRequest& request);

// A skivra:// link: when it is the callback of the pending hand-off, brings
// the window forward (`focus`) and completes the waiting flow. Anything else
// is dropped without a trace.
void handle_auth_callback(PendingAuthorization& pending, std::string_view url,
                          const std::function<void()>& focus);

}  // namespace skivra::auth
