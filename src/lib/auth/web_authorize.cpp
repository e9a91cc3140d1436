#include "lib/auth/web_authorize.hpp"

#include <chrono>
#include <exception>

#include "base/base64.hpp"
#include "lib/auth/errors.hpp"
#include "lib/auth/pkce.hpp"
#include "lib/auth/query.hpp"
#include "lib/launch/deep_links.hpp"

namespace skivra::auth {
namespace {

// Longest pause between checks of the cancel flag and of shutdown while no callback arrives.
constexpr std::chrono::milliseconds kCancelPoll{100};

}  // namespace

// clientId and redirectUri are required; scope is used only when present and a string, and
// otherwise the URL falls back to kDefaultScope.
WebRequest WebRequest::from_args(const shell::Json& args) {
  WebRequest request;
  request.client_id = args.at("clientId").get<std::string>();
  request.redirect_uri = args.at("redirectUri").get<std::string>();
  const auto scope = args.find("scope");
  if (scope != args.end() && scope->is_string()) request.scope = scope->get<std::string>();
  return request;
}

shell::Result<std::string> desktop_state_param(std::string_view desktop_state,
                                               std::string_view code_challenge) {
  // A serialization or encoding exception becomes kSerializeStateFailed followed by its text,
  // instead of escaping the flow.
  try {
    shell::Json record = shell::Json::object();
    record["desktop_state"] = std::string(desktop_state);
    record["code_challenge"] = std::string(code_challenge);
    return base::base64url(record.dump());
  } catch (const std::exception& error) {
    return std::unexpected(std::string(kSerializeStateFailed) + error.what());
  }
}

std::string web_authorization_url(std::string_view endpoint, const WebRequest& request,
                                  std::string_view state_param) {
  // Every variable value is percent-encoded, and the fixed parameters are appended as they are.
  // For example, client_id "id+1 x" becomes id%2B1%20x.
  std::string url(endpoint);
  url += "?client_id=" + percent_encode(request.client_id);
  url += "&response_type=code&scope=" +
         percent_encode(request.scope.value_or(std::string(kDefaultScope)));
  url += "&state=" + percent_encode(state_param);
  url += "&redirect_uri=" + percent_encode(request.redirect_uri);
  url += "&access_type=offline&prompt=consent&include_granted_scopes=true";
  return url;
}

shell::Result<shell::Json> run_web_flow(const FlowEnv& env, const WebRequest& request) {
  const Pkce pkce = make_pkce();
  auto [sender, receiver] = make_callback_channel();
  Authorization entry;
  entry.state = make_state();
  entry.callback.emplace(std::move(sender));
  const std::string state = entry.state;
  // Registration comes before the browser opens, so a callback arriving at once finds its entry.
  // When another flow already waits, this fails with kAlreadyInProgress and nothing is opened.
  auto registration = register_authorization(env.pending, std::move(entry));
  if (!registration) return std::unexpected(registration.error());

  auto state_param = desktop_state_param(state, pkce.challenge);
  if (!state_param) return std::unexpected(state_param.error());
  const std::string url = web_authorization_url(env.endpoint, request, *state_param);
  // When the browser cannot open, the error is returned with kOpenBrowserFailed in front; the
  // failing-browser test shows the slot is free again afterwards.
  if (auto opened = env.opener.open(url); !opened) {
    return std::unexpected(std::string(kOpenBrowserFailed) + opened.error());
  }

  while (true) {
    // Checked before every wait, so a cancel or shutdown is noticed within one kCancelPoll.
    if (registration->cancelled() || env.shutting_down())
      return std::unexpected(std::string(kCancelled));
    CallbackMessage message;
    switch (receiver.wait_for(kCancelPoll, message)) {
      case CallbackReceiver::Received::kTimedOut:
        continue;
      case CallbackReceiver::Received::kMessage:
        // A message carrying an error ends the flow with kDesktopFailed followed by that text, for
        // example "Desktop authorization failed: denied".
        if (!message) return std::unexpected(std::string(kDesktopFailed) + message.error());
        // The result pairs the code with this flow's verifier and uses kAuthCallbackUri as
        // redirect_uri.
        return authorization_result(*message, pkce.verifier, std::string(kAuthCallbackUri));
      case CallbackReceiver::Received::kClosed:
        // Cancelling closes the channel right after setting the flag; report
        // it as the cancellation it is.
        if (registration->cancelled()) return std::unexpected(std::string(kCancelled));
        // The channel closed without a cancellation, so the callback can no longer arrive.
        return std::unexpected(std::string(kDisconnected));
    }
  }
}

void handle_auth_callback(PendingAuthorization& pending, std::string_view url,
                          const std::function<void()>& focus) {
  const std::string_view base = launch::link_base(url);
  // Only the exact base, or the base with one trailing slash, matches. The comparison is
  // case-sensitive, so Auth-Callback or auth-callback// is ignored.
  if (base != kAuthCallbackUri && base != std::string(kAuthCallbackUri) + "/") return;
  const auto state = url_param(url, "state");
  if (!state) return;
  // Taking the callback removes it, so a second link with the same state, or a link with an
  // unknown state, is dropped without focusing.
  auto callback = take_callback(pending, *state);
  if (!callback) return;
  // The window is focused only after a waiting flow matched, so stray links never bring it
  // forward.
  if (focus) focus();
  CallbackMessage message = std::unexpected(std::string(kNoDesktopCode));
  // An error parameter wins over a code. With neither, or with "code" but no value, the flow gets
  // kNoDesktopCode.
  if (auto error = url_param(url, "error")) {
    message = std::unexpected(std::move(*error));
  } else if (auto code = url_param(url, "code")) {
    message = std::move(*code);
  }
  // A flow that has already ended no longer listens; nothing to do then.
  (void)callback->send(std::move(message));
}

}  // namespace skivra::auth
