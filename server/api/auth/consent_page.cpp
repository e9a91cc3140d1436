// The local consent page: in local mode it stands in for the identity
// provider's authorization endpoint (same path and query keys), so every
// sign-in path runs on one machine without the internet. Anyone who can open
// it can sign in as any address, so it answers loopback clients only.

#include "api/auth/consent_page.hpp"

#include "api/auth/inputs.hpp"
#include "api/session.hpp"
#include "base/html_escape.hpp"

namespace skivra::server::api::auth {
namespace {

using base::html_escape;
using http::Request;
using http::Response;

// A shown request stays answerable for 600 seconds. consent_form resets this deadline every time
// it registers the request.
constexpr std::int64_t kRequestTtlSeconds = 600;
// At most this many recent accounts are offered as one-click choices.
constexpr int kListedAccounts = 20;

// Every HTML reply forbids caching and framing, loads nothing from elsewhere and sends no
// referrer. Only inline styles are allowed, which page() relies on.
Response html(unsigned status, std::string body) {
  Response response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = std::move(body);
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  response.set_header("Referrer-Policy", "no-referrer");
  return response;
}

// The title is escaped here, but content is inserted raw, so callers must escape anything they
// echo into it.
std::string page(std::string_view title, std::string_view content) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  out += html_escape(title);
  out +=
      "</title><style>"
      "body{font-family:sans-serif;background:#f4f4f5;margin:0;padding:48px 16px;color:#18181b}"
      "main{max-width:420px;margin:0 auto;background:#fff;border-radius:12px;padding:28px;"
      "box-shadow:0 1px 4px rgba(0,0,0,.12)}"
      "h1{font-size:22px;margin:0 0 6px}h2{font-size:15px;margin:24px 0 8px}"
      "ul{list-style:none;padding:0;margin:0}li{margin:6px 0}"
      "button{width:100%;padding:10px 12px;border:1px solid #d4d4d8;border-radius:8px;"
      "background:#fff;text-align:left;font-size:14px;cursor:pointer}"
      "button.primary{background:#18181b;color:#fff;text-align:center}"
      "button.quiet{border:none;text-align:center;color:#52525b}"
      "label{display:block;font-size:13px;margin:8px 0 4px}"
      "input{width:100%;box-sizing:border-box;padding:9px;border:1px solid #d4d4d8;"
      "border-radius:8px;font-size:14px}"
      "small{color:#71717a;display:block}.error{color:#b91c1c}.note{font-size:12px;color:#71717a}"
      "</style></head>\n<body><main>\n";
  out += content;
  out += "\n</main></body>\n</html>\n";
  return out;
}

// Used when there is no acceptable redirect address or the request is gone, so the error is shown
// on the page instead of being sent back to the client.
Response error_page(unsigned status, std::string_view message) {
  std::string content = "<h1>Sign-in request refused</h1>\n<p class=\"error\" id=\"error\">";
  content += html_escape(message);
  content += "</p>";
  return html(status, page("Sign-in request refused", content));
}

// 303 makes the browser follow up with a GET, so the posted form is not resent to the redirect
// address.
Response redirect(std::string location) {
  Response response;
  response.status = 303;
  response.content_type.clear();
  response.set_header("Location", std::move(location));
  response.set_header("Cache-Control", "no-store");
  return response;
}

// Reports the error to the client's redirect address, carrying state only when the request had
// one, just as the success redirect does.
Response redirect_error(const ConsentRequest& request, std::string_view error) {
  if (request.state) {
    return redirect(
        with_query(request.redirect_uri, {{"error", error}, {"state", *request.state}}));
  }
  return redirect(with_query(request.redirect_uri, {{"error", error}}));
}

// Both the name and the value are escaped, so a quote inside either cannot close the attribute.
std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" + html_escape(value) +
         "\">";
}

// Registers the request under a fresh id and renders the chooser. Every form on the page carries
// that id, and answer() takes the request out of the store, so each redraw needs a newly
// registered id.
Response consent_form(Area& auth, ConsentRequest request, std::string_view error) {
  // client and scope are copied first because request is moved into the store below.
  const std::string client = request.client_id;
  const std::string scope = request.scope;
  // The deadline counts from now, so a page redrawn after an error gets a full new lifetime.
  request.expires_at = auth.core.now() + kRequestTtlSeconds;
  const std::string id = auth.consent_requests.add(std::move(request));
  const std::string id_field = hidden("request", id);

  std::string content = "<h1>Choose an account</h1>\n<p>to continue to <b id=\"client\">";
  content += html_escape(client);
  content += "</b></p>\n";
  if (!scope.empty()) {
    content += "<p><small id=\"scope\">Access: " + html_escape(scope) + "</small></p>\n";
  }
  if (!error.empty()) content += "<p class=\"error\" id=\"error\">" + html_escape(error) + "</p>\n";

  // If the store fails, the internal error reply is returned instead of a partial page.
  auto users = auth.accounts.recent_users(kListedAccounts);
  if (!users) return auth.core.internal_error("consent.accounts", users.error());
  if (!users->empty()) {
    content += "<ul id=\"accounts\">\n";
    for (const auto& user : *users) {
      // Each listed account gets its own one-click form that approves with that account's email
      // and name.
      content += "<li><form method=\"post\" action=\"" + std::string(kConsentPath) + "\">" +
                 id_field + hidden("decision", "approve") + hidden("email", user.email) +
                 hidden("name", user.name) + "<button type=\"submit\" data-email=\"" +
                 html_escape(user.email) + "\">" + html_escape(user.name) + "<small>" +
                 html_escape(user.email) + "</small></button></form></li>\n";
    }
    content += "</ul>\n<h2>Use another account</h2>\n";
  }
  // The free-form account form requires an email, while the name may be left empty.
  content += "<form method=\"post\" action=\"" + std::string(kConsentPath) +
             "\" id=\"account-form\">" + id_field + hidden("decision", "approve") +
             "<label for=\"email\">Email</label><input id=\"email\" name=\"email\" type=\"email\" "
             "autocomplete=\"email\" required>"
             "<label for=\"name\">Name (optional)</label><input id=\"name\" name=\"name\" "
             "autocomplete=\"name\"><p><button class=\"primary\" id=\"approve\" "
             "type=\"submit\">Continue</button></p></form>\n";
  // Cancel posts decision=deny, which answer() turns into an access_denied redirect.
  content += "<form method=\"post\" action=\"" + std::string(kConsentPath) + "\">" + id_field +
             hidden("decision", "deny") +
             "<button class=\"quiet\" id=\"deny\" type=\"submit\">Cancel</button></form>\n";
  content +=
      "<p class=\"note\">Local sign-in: this page stands in for the identity provider on this "
      "machine.</p>";
  return html(200, page("Sign in", content));
}

// Checks the query in order: redirect address, client, response type, then PKCE challenge. The
// first two failures get an error page because there is no accepted target yet. Later failures
// redirect to that target with an error.
Response show(Area& auth, const Request& request) {
  ConsentRequest consent;
  consent.redirect_uri = request.query_param("redirect_uri").value_or("");
  consent.client_id = request.query_param("client_id").value_or("");
  consent.scope = request.query_param("scope").value_or("");
  consent.state = request.query_param("state");
  consent.code_challenge = request.query_param("code_challenge");
  // Without an acceptable redirect address there is nowhere safe to answer.
  if (!redirect_allowed(consent.redirect_uri, auth.core.settings.public_url)) {
    return error_page(400, "The redirect address is not registered for this server.");
  }
  if (consent.client_id.empty()) return error_page(400, "The request names no client.");
  // Only the code flow is served; any other response_type, or none at all, is refused.
  if (request.query_param("response_type").value_or("") != "code") {
    return redirect_error(consent, "unsupported_response_type");
  }
  if (consent.code_challenge) {
    // A challenge sent without a method counts as plain and is refused. Only S256 with a
    // well-formed challenge passes.
    const auto method = request.query_param("code_challenge_method").value_or("plain");
    if (method != "S256" || !valid_code_challenge(*consent.code_challenge)) {
      return redirect_error(consent, "invalid_request");
    }
  }
  return consent_form(auth, std::move(consent), "");
}

// Handles the posted consent form. The request id must name a live stored request, which is taken
// out on lookup, so each request is answered at most once.
Response answer(Area& auth, const Request& request) {
  const http::Fields form = http::parse_query(request.body);
  // Returns the first value posted under name, or an empty string when the field is absent.
  auto field = [&form](std::string_view name) -> std::string {
    for (const auto& [key, value] : form) {
      if (key == name) return value;
    }
    return {};
  };
  // A missing, unknown or expired id yields nothing, and the caller gets the expired page.
  auto consent = auth.consent_requests.take(field("request"), auth.core.now());
  if (!consent) {
    return error_page(400, "This sign-in request has expired. Start the sign-in again.");
  }
  // Any decision other than approve, including a missing one, is treated as a denial.
  if (field("decision") != "approve") return redirect_error(*consent, "access_denied");

  const auto email = normalize_email(field("email"));
  // A bad address redraws the form with the same request under a new id, since the old id was
  // already taken out.
  if (!email) return consent_form(auth, std::move(*consent), "Enter a valid email address.");
  auto name = normalize_name(field("name"));
  // Without a usable name, the part before the @ is tried. If that also fails, the email itself
  // becomes the stored name.
  if (!name) name = normalize_name(email->substr(0, email->find('@')));

  const std::int64_t now = auth.core.now();
  // Only a digest of the code is stored; the plain code exists only in the redirect below.
  const std::string code = crypto::random_token(32);
  // The stored code binds the email, client, redirect address, scope and PKCE challenge, and
  // expires authorization_ttl_seconds after now.
  auto added = auth.codes.add_oauth_code(
      store::OAuthCode{token_digest(code), *email, name.value_or(*email), consent->client_id,
                       consent->redirect_uri, consent->scope, consent->code_challenge, now,
                       now + auth.core.settings.authorization_ttl_seconds});
  if (!added) return auth.core.internal_error("consent.code", added.error());
  auth.core.log.info("consent.approved", {{"email", *email}, {"client_id", consent->client_id}});
  if (consent->state) {
    return redirect(
        with_query(consent->redirect_uri, {{"code", code}, {"state", *consent->state}}));
  }
  return redirect(with_query(consent->redirect_uri, {{"code", code}}));
}

}  // namespace

// Both routes capture the same shared_ptr, so the Area lives as long as the router holds the
// handlers. local_convenience wraps each handler before it is registered.
void add_consent_routes(http::Router& router, const std::shared_ptr<Area>& area) {
  auto bind = [&area](Response (*handler)(Area&, const Request&)) {
    return local_convenience(
        area->core, [area, handler](const Request& request) { return handler(*area, request); });
  };
  router.add("GET", std::string(kConsentPath), bind(show));
  router.add("POST", std::string(kConsentPath), bind(answer));
}

}  // namespace skivra::server::api::auth
