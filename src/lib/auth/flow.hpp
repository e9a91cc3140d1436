// What both sign-in flows share: their surroundings and their result.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "lib/auth/pending.hpp"
#include "shell/services.hpp"

namespace skivra::auth {

inline constexpr std::string_view kDefaultScope = "openid email profile";

struct FlowEnv {
  PendingAuthorization& pending;
  shell::Opener& opener;                        // the system browser
  std::string endpoint;                         // the authorization endpoint, without a query
  std::function<void()> focus{};                // brings the main window forward; may be empty
  const std::atomic<bool>* shutdown = nullptr;  // set when the program ends

  bool shutting_down() const { return shutdown != nullptr && shutdown->load(); }
};

// DesktopAuthorizationResult: code, code_verifier, redirect_uri, in this order.
shell::Json authorization_result(const std::string& code, const std::string& verifier,
                                 const std::string& redirect_uri);

}  // namespace skivra::auth
