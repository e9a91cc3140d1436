// The local stand-in for the identity provider's script: the same code-client
// interface, but its popup shows this server's consent page, so the front
// end's browser sign-in runs on one machine. Local mode and loopback only,
// like the consent page it leads to.

#include "api/auth/identity_script.hpp"

#include <nlohmann/json.hpp>

#include "api/auth/consent_page.hpp"
#include "api/session.hpp"

namespace skivra::server::api::auth {
namespace {

constexpr std::string_view kConsentMarker = "__CONSENT_URL__";

// The popup comes back to the page's origin with ?code=...&state=... (or
// ?error=...); the opener reads that once the popup is same-origin again.
constexpr std::string_view kScript =
    R"js(// Local stand-in for the identity provider's code client (popup mode).
(function () {
  "use strict";
  var CONSENT_URL = __CONSENT_URL__;
  var POLL_MS = 100;
  var OPTIONAL_KEYS = ["include_granted_scopes", "prompt", "access_type", "login_hint"];

  function randomState() {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; i++) text += (bytes[i] + 256).toString(16).slice(1);
    return text;
  }

  function call(handler, value) {
    if (typeof handler === "function") handler(value);
  }

  function initCodeClient(config) {
    config = config || {};
    var watch = null;

    function stop() {
      if (watch !== null) clearInterval(watch);
      watch = null;
    }

    function requestCode() {
      stop();
      var state = randomState();
      var redirect = config.redirect_uri || window.location.origin;
      var params = new URLSearchParams();
      params.set("client_id", config.client_id || "");
      params.set("response_type", "code");
      params.set("scope", config.scope || "");
      params.set("state", state);
      params.set("redirect_uri", redirect);
      OPTIONAL_KEYS.forEach(function (key) {
        var value = config[key];
        if (value !== undefined && value !== null && value !== "") params.set(key, String(value));
      });
      var popup = window.open(CONSENT_URL + "?" + params.toString(), "skivra_sign_in",
                              "popup,width=480,height=640");
      if (!popup) {
        call(config.error_callback,
             { type: "popup_failed_to_open", message: "Failed to open popup window" });
        return;
      }
      var target = new URL(redirect, window.location.href);
      watch = setInterval(function () {
        if (popup.closed) {
          stop();
          call(config.error_callback, { type: "popup_closed", message: "Popup window closed" });
          return;
        }
        var here;
        try {
          here = new URL(popup.location.href);
        } catch (error) {
          return; // another origin: still on the consent page
        }
        if (here.origin !== target.origin || here.pathname !== target.pathname) return;
        var query = here.searchParams;
        if (!query.has("code") && !query.has("error")) return;
        stop();
        popup.close();
        if (query.get("state") !== state) {
          call(config.callback, { error: "state_mismatch" });
        } else if (query.has("error")) {
          call(config.callback, { error: query.get("error") });
        } else {
          call(config.callback, { code: query.get("code"), scope: config.scope || "" });
        }
      }, POLL_MS);
    }

    return { requestCode: requestCode };
  }

  var google = (window.google = window.google || {});
  google.accounts = google.accounts || {};
  google.accounts.oauth2 = google.accounts.oauth2 || {};
  google.accounts.oauth2.initCodeClient = initCodeClient;
})();
)js";

}  // namespace

std::string identity_script(std::string_view consent_url) {
  std::string script(kScript);
  // A JSON string is a JavaScript string literal: nothing in the address can
  // end it early.
  const std::string literal = nlohmann::json(std::string(consent_url))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script.replace(script.find(kConsentMarker), kConsentMarker.size(), literal);
  return script;
}

void add_identity_script_routes(http::Router& router, Services& services) {
  // Built once: the script depends on the server's public address only.
  auto script = std::make_shared<const std::string>(
      identity_script(services.settings.public_url + std::string(kConsentPath)));
  router.add("GET", std::string(kIdentityScriptPath),
             local_convenience(services, [script](const http::Request&) {
               http::Response response;
               response.content_type = "application/javascript; charset=utf-8";
               response.body = *script;
               // Short, so a restarted server on another address is picked up.
               response.set_header("Cache-Control", "public, max-age=300");
               // Pages of other origins (the site's build, the desktop app) load it.
               response.set_header("Cross-Origin-Resource-Policy", "cross-origin");
               return response;
             }));
}

}  // namespace skivra::server::api::auth
