// The "/api/auth/..." calls: e-mail codes, passwords, the consent page's
// authorization codes, the desktop hand-off, and the signed-in account.

#include "api/auth/sign_in.hpp"

#include "api/auth/area.hpp"
#include "api/auth/consent_page.hpp"
#include "api/auth/identity_script.hpp"
#include "api/auth/inputs.hpp"
#include "api/auth/user_record.hpp"
#include "api/codes.hpp"
#include "api/session.hpp"
#include "api/throttle.hpp"
#include "http/body_reader.hpp"
#include "http/client_key.hpp"

namespace skivra::server::api::auth {
namespace {

using http::Json;
using http::Request;
using http::Response;

// Purpose strings that tag each e-mail code, so that a code made for one use cannot be spent
// through the other. use_code asks the store for a code with the same address and purpose, which
// is why a pending reset code fails a sign-in.
constexpr std::string_view kSignIn = "sign_in";
constexpr std::string_view kResetPassword = "reset_password";
// Each e-mail code gets its own random salt of this many bytes. code_digest mixes the salt in
// before hashing, so two equal six-digit codes do not give the same stored digest.
constexpr std::size_t kSaltBytes = 16;
// Random bytes in a desktop hand-off code. The tests see 43 characters once random_token has
// encoded them.
constexpr std::size_t kAuthorizationCodeBytes = 32;
// Shortest new password that set_password accepts. The tests show "12345", at 5 characters,
// refused.
constexpr std::size_t kMinPassword = 6;
// Longer than any password a person or a password manager makes, and the
// limit new passwords always had, so no stored one is longer. Checked before
// any hashing and before the request waits for a worker.
constexpr std::size_t kMaxPassword = 256;

// Only this digest of salt followed by code is stored, never the digits. For salt S and code
// "123456", the value hashed is S + "123456". use_code rebuilds the same digest from the submitted
// code and compares the two.
std::string code_digest(std::string_view salt, std::string_view code) {
  std::string salted(salt);
  salted += code;
  return crypto::digest_bytes(crypto::sha256(salted));
}

// Every e-mail sign-in call names the address; refused with 1000 when it is
// not one.
std::optional<Response> normalized_email(std::string& email) {
  auto normalized = normalize_email(email);
  if (!normalized) return http::refused(kInvalidArgument, text::kInvalidEmail);
  email = std::move(*normalized);
  return std::nullopt;
}

// Every sign-in call may carry the front end's client information.
struct EmailBody {
  // Declared on every sign-in body so the reader accepts the field. None of the handlers here
  // reads it.
  std::optional<Json> client_info;
  std::string email;
  // The tuple lists the JSON keys that http::read_body fills. The third argument of a field is a
  // check that runs after the field is read and can replace the reply with a refusal.
  static constexpr auto fields() {
    return std::tuple(http::field("client_info", &EmailBody::client_info),
                      http::field("email", &EmailBody::email, normalized_email));
  }
};

struct CodeSignInBody {
  std::optional<Json> client_info;
  std::string email;
  std::string code;
  // Optional interface language. It is passed to account_for and only picks the name of the first
  // workspace when the account is new.
  std::optional<std::string> language;
  static constexpr auto fields() {
    using B = CodeSignInBody;
    return std::tuple(http::field("client_info", &B::client_info),
                      http::field("email", &B::email, normalized_email),
                      http::field("code", &B::code), http::field("language", &B::language));
  }
};

struct PasswordSignInBody {
  std::optional<Json> client_info;
  std::string email;
  std::string password;
  static constexpr auto fields() {
    using B = PasswordSignInBody;
    return std::tuple(http::field("client_info", &B::client_info),
                      http::field("email", &B::email, normalized_email),
                      http::field("password", &B::password));
  }
};

struct NewPasswordBody {
  std::string code;
  std::string new_password;
  static constexpr auto fields() {
    return std::tuple(http::field("code", &NewPasswordBody::code),
                      http::field("new_password", &NewPasswordBody::new_password));
  }
};

// Body of the consent-code sign-in. code_verifier is checked only when the stored consent carries
// a code challenge. platform equal to "desktop" makes the handler also read DesktopHandOffBody
// from the same object.
struct GoogleSignInBody {
  std::optional<Json> client_info;
  std::string code;
  std::string redirect_uri;
  std::optional<bool> calendar;
  std::optional<std::string> platform;
  std::optional<std::string> code_verifier;
  std::optional<std::string> language;
  static constexpr auto fields() {
    using B = GoogleSignInBody;
    return std::tuple(http::field("client_info", &B::client_info), http::field("code", &B::code),
                      http::field("redirect_uri", &B::redirect_uri),
                      http::field("calendar", &B::calendar), http::field("platform", &B::platform),
                      http::field("code_verifier", &B::code_verifier),
                      http::field("language", &B::language));
  }
};

// What a desktop sign-in ("platform": "desktop") adds to the Google sign-in.
struct DesktopHandOffBody {
  std::string desktop_state;
  std::string code_challenge;
  static constexpr auto fields() {
    return std::tuple(http::field("desktop_state", &DesktopHandOffBody::desktop_state),
                      http::field("code_challenge", &DesktopHandOffBody::code_challenge));
  }
};

// Body of the desktop exchange. The verifier must hash to the challenge stored with the hand-off
// code.
struct DesktopExchangeBody {
  std::optional<Json> client_info;
  std::string code;
  std::string code_verifier;
  static constexpr auto fields() {
    using B = DesktopExchangeBody;
    return std::tuple(http::field("client_info", &B::client_info), http::field("code", &B::code),
                      http::field("code_verifier", &B::code_verifier));
  }
};

// A missing name passes untouched. A present one is replaced by its normalized form, and a name
// that normalize_name rejects is refused. The tests show "", "   " and a 101-character name
// refused, and "  Pat Doe " stored as "Pat Doe".
std::optional<Response> normalized_name(std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  name = normalize_name(*name);
  if (!name) return http::refused(kInvalidArgument, text::kNameInvalid);
  return std::nullopt;
}

// Three cases. If the outer optional is empty the field was absent, and the language is left
// alone. If the inner one is empty the field was JSON null, and the language is cleared. Only a
// present string is checked against the supported languages.
std::optional<Response> offered_language(std::optional<std::optional<std::string>>& language) {
  if (language && *language && !supported_language(**language)) {
    return http::refused(kInvalidArgument, text::kLanguageInvalid);
  }
  return std::nullopt;
}

// A name may be left out but not cleared; a language may be cleared with null.
struct ProfileBody {
  std::optional<std::string> name;
  std::optional<std::optional<std::string>> language;
  static constexpr auto fields() {
    // null_refused makes an explicit null name a refusal, unlike language, where null clears the
    // value.
    return std::tuple(http::field("name", &ProfileBody::name, normalized_name).null_refused(),
                      http::field("language", &ProfileBody::language, offered_language));
  }
};

std::string default_name(std::string_view email) {
  auto name = normalize_name(email.substr(0, email.find('@')));
  return name ? *name : std::string(email);
}

// The key under which the per-client throttles count. http::client_key derives it from the peer
// address alone.
std::string client_of(const Request& request) { return http::client_key(request.peer_address); }

// Every e-mail request (an address look-up or a code) counts against the
// client's hourly allowance.
std::expected<void, Response> count_email_request(Area& auth, const Request& request) {
  // take charges one request at now_ms, and any non-zero result means the allowance is spent. The
  // tests show the fiftieth request in an hour allowed and the fifty-first refused, whatever
  // e-mail addresses they name.
  if (auth.email_clients.take(client_of(request), 1, auth.core.now_ms()) != 0) {
    return std::unexpected(http::refused(kTooManyCodes, text::kTooManyCodesFromClient));
  }
  return {};
}

// Sends a fresh code for (email, purpose) unless there is no way to deliver
// it or the client or the address had too many.
std::expected<void, Response> send_code(Area& auth, const Request& request,
                                        const std::string& email, std::string_view purpose) {
  // Checked first, so without a mail transport no code is made and no allowance is charged.
  if (!auth.core.mailbox.can_deliver()) {
    return std::unexpected(http::refused(kMailUnavailable, text::kMailUnavailable));
  }
  if (auto counted = count_email_request(auth, request); !counted) return counted;
  const std::int64_t now = auth.core.now();
  // Drops stored codes against a cutoff one day (86400 seconds) before now, so the table does not
  // grow without bound. Any store error ends the call as an internal error.
  if (auto purged = auth.codes.purge(now - 86400); !purged) {
    return std::unexpected(auth.core.internal_error("code.purge", purged.error()));
  }
  // Six random decimal digits. The tests match them against [0-9]{6}.
  const std::string code = crypto::random_digits(6);
  const std::string salt = crypto::random_bytes(kSaltBytes);
  // The store counts this address's codes since the cutoff an hour ago against codes_per_hour, and
  // adds the new code only when under the limit. Because the check and the add happen in one call,
  // twelve concurrent requests in the tests still yield exactly ten codes.
  auto added = auth.codes.add_email_code(
      store::EmailCode{email, std::string(purpose), salt, code_digest(salt, code), now,
                       now + auth.core.settings.code_ttl_seconds},
      now - 3600, auth.core.settings.codes_per_hour);
  if (!added) return std::unexpected(auth.core.internal_error("code.add", added.error()));
  // added holds false when the per-address limit was hit. This is a refusal, not an error.
  if (!*added) return std::unexpected(http::refused(kTooManyCodes, text::kTooManyCodes));
  // Mailed only after the code is stored, so every delivered code can be checked.
  auth.core.mailbox.deliver(MailMessage{email, std::string(purpose), code, now});
  return {};
}

// Checks a code; a refusal carries 1001 or 1002.
std::expected<void, Response> use_code(Area& auth, const std::string& email,
                                       std::string_view purpose, const std::string& code) {
  // The store finds the pending code for (email, purpose), applies expiry and the attempt limit,
  // and calls the lambda with the stored salt and digest. The tests show five wrong tries spending
  // a code, after which the right digits get kCodeExpired. A used code also gets kCodeExpired, and
  // a superseded one kWrongCredential.
  auto verdict = auth.codes.use_email_code(
      email, purpose, auth.core.now(), auth.core.settings.max_code_attempts,
      [&code](std::string_view salt, std::string_view digest) {
        // The digest is rebuilt from the submitted code and compared in time that does not depend
        // on where the two digests differ.
        return crypto::equal_constant_time(code_digest(salt, code), digest);
      });
  if (!verdict) return std::unexpected(auth.core.internal_error("code.use", verdict.error()));
  switch (*verdict) {
    case store::Verdict::kAccepted:
      return {};
    case store::Verdict::kExpired:
      return std::unexpected(http::refused(kCodeExpired, text::kCodeExpired));
    case store::Verdict::kWrong:
    case store::Verdict::kMissing:
      break;
  }
  // A wrong code and a missing code give the same refusal, so the reply does not show whether a
  // code was ever requested for the address.
  return std::unexpected(http::refused(kWrongCredential, text::kWrongCode));
}

// The reply of every successful sign-in: a new session and the user record.
Response signed_in_reply(Area& auth, const store::User& user, std::string_view method,
                         Json extra = Json::object()) {
  // Each successful sign-in opens its own session. Signing in twice yields two tokens, and both
  // stay valid.
  auto token = open_session(auth.core, user.id, method);
  if (!token) return std::move(token.error());
  auto record = user_record(auth.core, user, std::nullopt);
  if (!record) return std::move(record.error());
  auth.core.log.info("auth.signed_in", {{"user", user.token}, {"method", method}});
  Json data = {{"access_token", *token}, {"user", std::move(*record)}};
  // Keys of extra are written over data after access_token and user. This is how the desktop
  // hand-off adds desktop_authorization to the normal reply.
  for (auto& [key, value] : extra.items()) data[key] = std::move(value);
  return http::ok(std::move(data));
}

// The first workspace of a new account is named in the interface language the
// sign-in came from ("language" of the body); English for any other value.
std::string workspace_name(std::string_view name, const std::optional<std::string>& language) {
  // Prefixes for the supported non-English languages. The user's name follows the prefix.
  static constexpr std::pair<std::string_view, std::string_view> kPatterns[] = {
      {"de", "Arbeitsbereich von "},
      {"fr", "Espace de travail de "},
      {"es", "Espacio de trabajo de "},
      {"it", "Area di lavoro di "}};
  for (const auto& [code, prefix] : kPatterns) {
    // Comparing an empty optional with a code is false, so a missing language, "en" or any
    // unlisted code such as "nl" falls through to "<name>'s Workspace".
    if (language == code) return std::string(prefix) + std::string(name);
  }
  return std::string(name) + "'s Workspace";
}

std::expected<store::User, Response> account_for(Area& auth, const std::string& email,
                                                 const std::string& name,
                                                 const std::optional<std::string>& language) {
  // Finds the account for the address, or creates it with this name and a first workspace. The
  // workspace name is computed on every call, but it only matters when the account is new. The
  // tests show a second sign-in reaching the same account.
  auto user = auth.accounts.find_or_create(
      store::NewAccount{email, name, std::nullopt, workspace_name(name, language)},
      auth.core.now());
  if (!user) return std::unexpected(auth.core.internal_error("account", user.error()));
  return std::move(*user);
}

// ------------------------------------------------------------ e-mail codes

Response login(Area& auth, const Request& request) {
  // Answers which step comes next. An account with a password hash gets "password" and no code.
  // Any other address, known or not, is sent a sign-in code.
  auto input = http::read_body<EmailBody>(request.body);
  if (!input) return std::move(input.error());
  const std::string& email = input->email;
  auto user = auth.accounts.user_by_email(email);
  if (!user) return auth.core.internal_error("login", user.error());
  // The one thing the sign-in panel needs: which step comes next. Look-ups
  // count against the client like codes do, so addresses cannot be sorted
  // in bulk.
  if (*user && (*user)->password_hash) {
    if (auto counted = count_email_request(auth, request); !counted) {
      return std::move(counted.error());
    }
    return http::ok({{"login_method", "password"}});
  }
  if (auto sent = send_code(auth, request, email, kSignIn); !sent) {
    return std::move(sent.error());
  }
  return http::ok({{"login_method", "code"}});
}

Response get_code(Area& auth, const Request& request) {
  // Always sends a new code, even to an address that has a password.
  auto input = http::read_body<EmailBody>(request.body);
  if (!input) return std::move(input.error());
  const std::string& email = input->email;
  if (auto sent = send_code(auth, request, email, kSignIn); !sent) {
    return std::move(sent.error());
  }
  return http::ok();
}

Response sign_in_with_code(Area& auth, const Request& request) {
  auto input = http::read_body<CodeSignInBody>(request.body);
  if (!input) return std::move(input.error());
  const std::string& email = input->email;
  // The code is checked before the account is looked up or created, so a failed code never creates
  // an account.
  if (auto used = use_code(auth, email, kSignIn, input->code); !used) {
    return std::move(used.error());
  }
  // A new account's name comes from the address, and the workspace name from the body's language.
  auto user = account_for(auth, email, default_name(email), input->language);
  if (!user) return std::move(user.error());
  return signed_in_reply(auth, *user, "email-otp");
}

// --------------------------------------------------------------- passwords

struct PasswordAttempt {
  // The normalized address and the raw password, moved out of the body once all the checks have
  // passed.
  std::string email;
  std::string password;
};

// A refusal of `request` before its password is looked at: a bad body, a
// password over the limit, or a wait still running for the account or the
// client address.
std::expected<PasswordAttempt, Response> password_attempt(Area& auth, const Request& request) {
  auto input = http::read_body<PasswordSignInBody>(request.body);
  if (!input) return std::unexpected(std::move(input.error()));
  // Length comes before the throttle check and before any hashing. An over-long password is
  // therefore neither recorded as a failure nor slowed by a running wait.
  if (input->password.size() > kMaxPassword) {
    return std::unexpected(http::refused(kInvalidArgument, text::kPasswordTooLong));
  }
  const std::int64_t now = auth.core.now_ms();
  // Two separate throttles, one per account address and one per client. The longer wait wins, so
  // either one alone can hold a request back.
  const std::int64_t wait = std::max(auth.password_accounts.wait_ms(input->email, now),
                                     auth.password_clients.wait_ms(client_of(request), now));
  if (wait > 0) {
    Response refusal = http::refused(kTooManyAttempts, text::kTooManyAttempts);
    // Rounds the wait up to whole seconds. A 1 ms wait gives "1", and a 1500 ms wait gives (1500 +
    // 999) / 1000 = 2.
    refusal.set_header("Retry-After", std::to_string((wait + 999) / 1000));
    return std::unexpected(std::move(refusal));
  }
  return PasswordAttempt{std::move(input->email), std::move(input->password)};
}

// Runs the same checks as the handler before the request is queued, and records nothing. It
// returns a refusal, or nothing so that the request goes on.
std::optional<Response> screen_password_sign_in(Area& auth, const Request& request) {
  auto attempt = password_attempt(auth, request);
  if (!attempt) return std::move(attempt.error());
  return std::nullopt;
}

Response sign_in_with_password(Area& auth, const Request& request) {
  // Checked again here: the wait may have begun while this request queued.
  auto attempt = password_attempt(auth, request);
  if (!attempt) return std::move(attempt.error());
  const std::string& email = attempt->email;
  auto user = auth.accounts.user_by_email(email);
  if (!user) return auth.core.internal_error("password", user.error());
  const bool known = *user && (*user)->password_hash;
  // Without a stored hash, the password is checked against the decoy hash, so the same hashing
  // work is done whether or not the address has a password.
  const std::string& hash = known ? *(*user)->password_hash : auth.decoy_password_hash();
  // verify_password runs before known is tested, so it runs for every attempt. Every failure,
  // including an unknown address or an account with only codes, is counted against both the
  // address and the client and gets the same message.
  if (!crypto::verify_password(hash, attempt->password) || !known) {
    const std::int64_t now = auth.core.now_ms();
    auth.password_accounts.failed(email, now);
    auth.password_clients.failed(client_of(request), now);
    return http::refused(kWrongCredential, text::kWrongPassword);
  }
  // Only the account's count is cleared. The client's count is left as it is.
  auth.password_accounts.succeeded(email);
  return signed_in_reply(auth, **user, "password");
}

Response get_reset_password_code(Area& auth, const Request& request, const Caller& caller) {
  // The call takes no fields. kIsEmptyObject is passed for how an empty body is read, and the
  // tests send an empty body.
  auto body = http::read_body<http::NoFields>(request.body, http::EmptyBody::kIsEmptyObject);
  if (!body) return std::move(body.error());
  // The code goes to the signed-in caller's own address, never to one named in the request.
  if (auto sent = send_code(auth, request, caller.user.email, kResetPassword); !sent) {
    return std::move(sent.error());
  }
  return http::ok();
}

// Refuses an over-long new password before the request waits for a worker.
std::optional<Response> screen_new_password(const Request& request) {
  // Reads only new_password, so a body that lacks code still gets its length checked.
  struct Screened {
    std::string new_password;
    static constexpr auto fields() {
      return std::tuple(http::field("new_password", &Screened::new_password));
    }
  };
  auto body = http::read_body<Screened>(request.body);
  if (!body) return std::nullopt;  // the handler answers it
  if (body->new_password.size() > kMaxPassword) {
    return http::refused(kInvalidArgument, text::kPasswordTooLong);
  }
  return std::nullopt;
}

Response set_password(Area& auth, const Request& request, const Caller& caller) {
  auto body = http::read_body<NewPasswordBody>(request.body);
  if (!body) return std::move(body.error());
  const std::string& password = body->new_password;
  // Checked before the code so a rejected password does not use it up.
  if (password.size() < kMinPassword) {
    return http::refused(kInvalidArgument, text::kPasswordTooShort);
  }
  if (password.size() > kMaxPassword) {
    return http::refused(kInvalidArgument, text::kPasswordTooLong);
  }
  // The code belongs to the caller's address and the reset purpose. A sign-in code for the same
  // address does not match it.
  if (auto used = use_code(auth, caller.user.email, kResetPassword, body->code); !used) {
    return std::move(used.error());
  }
  // Hashed with the configured cost before anything is stored. A hashing error leaves the old
  // password in place, but the code is already spent.
  auto hash = crypto::hash_password(password, auth.core.settings.password_cost);
  if (!hash) return auth.core.internal_error("password.hash", hash.error());
  if (auto stored = auth.accounts.set_password_hash(caller.user.id, *hash); !stored) {
    return auth.core.internal_error("password.store", stored.error());
  }
  // A new password ends every other session of the account.
  auto revoked =
      auth.accounts.revoke_sessions_except(caller.user.id, caller.session_id, auth.core.now());
  if (!revoked) return auth.core.internal_error("password.revoke", revoked.error());
  auth.core.log.info("auth.password_changed",
                     {{"user", caller.user.token}, {"sessions_ended", *revoked}});
  return http::ok();
}

// ----------------------------------------------------- authorization codes

Response sign_in_with_google(Area& auth, const Request& request) {
  // Parsed once so that two body shapes can be read from the same object: the common fields
  // always, and the hand-off fields only for the desktop platform.
  auto json = http::parse_object(request.body);
  if (!json) return http::bad_body(json.error());
  auto body = http::read_object<GoogleSignInBody>(*json);
  if (!body) return std::move(body.error());
  const std::optional<std::string>& verifier = body->code_verifier;
  const std::string& redirect_uri = body->redirect_uri;

  const bool desktop = body->platform == "desktop";
  std::string desktop_state;
  std::string desktop_challenge;
  // Hand-off input is validated before the consent code is taken. A bad desktop_state or
  // code_challenge is refused and leaves the code usable, as the tests show.
  if (desktop) {
    auto hand_off = http::read_object<DesktopHandOffBody>(*json);
    if (!hand_off) return std::move(hand_off.error());
    if (!valid_desktop_state(hand_off->desktop_state) ||
        !valid_code_challenge(hand_off->code_challenge)) {
      return http::refused(kInvalidArgument, text::kDesktopStateInvalid);
    }
    desktop_state = std::move(hand_off->desktop_state);
    desktop_challenge = std::move(hand_off->code_challenge);
  }
  // Outside local mode this call is refused before any code is looked at. The tests show
  // kProviderUnavailable.
  if (!auth.core.settings.local) {
    return http::refused(kProviderUnavailable, text::kGoogleUnavailable);
  }

  const std::int64_t now = auth.core.now();
  // The store takes the code only when the predicate accepts it. The tests show a failed check
  // leaving the code for a later call, a second use getting kCodeExpired, and a code 301 seconds
  // old getting kCodeExpired.
  auto taken = auth.codes.take_oauth_code(
      token_digest(body->code), now, [&](const store::OAuthCode& stored) {
        // same_redirect accepts the page origin with or without one trailing slash. Every other
        // difference fails, as the slash test cases show.
        if (!same_redirect(stored.redirect_uri, redirect_uri)) return false;
        // A consent stored without a challenge needs no verifier.
        if (!stored.code_challenge) return true;
        // A stored challenge needs a verifier whose PKCE challenge equals it. A missing verifier
        // fails.
        return verifier && crypto::equal_constant_time(crypto::pkce_challenge(*verifier),
                                                       *stored.code_challenge);
      });
  if (!taken) return auth.core.internal_error("google.code", taken.error());
  if (taken->verdict == store::Verdict::kExpired) {
    return http::refused(kCodeExpired, text::kAuthorizationExpired);
  }
  if (taken->verdict != store::Verdict::kAccepted) {
    return http::refused(kWrongCredential, text::kWrongAuthorization);
  }
  // The e-mail and name come from the consent row, not from the request.
  auto user = account_for(auth, taken->row->email, taken->row->name, body->language);
  if (!user) return std::move(user.error());
  if (!desktop) return signed_in_reply(auth, *user, "google");

  // The hand-off code is returned to the browser, and only its digest is stored, bound to the
  // user, the state and the challenge.
  std::string hand_off = crypto::random_token(kAuthorizationCodeBytes);
  auto added = auth.codes.add_desktop_code(
      store::DesktopCode{token_digest(hand_off), user->id, desktop_state, desktop_challenge, now,
                         now + auth.core.settings.authorization_ttl_seconds});
  if (!added) return auth.core.internal_error("desktop.code", added.error());
  // The browser gets its own session as well as the hand-off code. The state is echoed back so the
  // desktop side can match the reply.
  return signed_in_reply(
      auth, *user, "google",
      {{"desktop_authorization", {{"code", hand_off}, {"state", desktop_state}}}});
}

Response desktop_exchange(Area& auth, const Request& request) {
  auto body = http::read_body<DesktopExchangeBody>(request.body);
  if (!body) return std::move(body.error());
  // A verifier in a bad format is refused before any lookup. The tests show "short" refused this
  // way and the hand-off code left usable.
  if (!valid_code_verifier(body->code_verifier)) {
    return http::refused(kWrongCredential, text::kVerifierInvalid);
  }
  const std::string challenge = crypto::pkce_challenge(body->code_verifier);
  auto taken = auth.codes.take_desktop_code(
      token_digest(body->code), auth.core.now(), [&](const store::DesktopCode& stored) {
        // The verifier's challenge must equal the one given at hand-off. A mismatch leaves the
        // code in place.
        return crypto::equal_constant_time(challenge, stored.code_challenge);
      });
  if (!taken) return auth.core.internal_error("desktop.exchange", taken.error());
  if (taken->verdict == store::Verdict::kExpired) {
    return http::refused(kCodeExpired, text::kAuthorizationExpired);
  }
  if (taken->verdict != store::Verdict::kAccepted) {
    return http::refused(kWrongCredential, text::kWrongAuthorization);
  }
  auto user = auth.accounts.user_by_id(taken->row->user_id);
  if (!user) return auth.core.internal_error("desktop.user", user.error());
  // A hand-off whose user no longer exists is refused like a wrong code.
  if (!*user) return http::refused(kWrongCredential, text::kWrongAuthorization);
  return signed_in_reply(auth, **user, "google");
}

// ---------------------------------------------------------------- account

Response me(Area& auth, const Request&, const Caller& caller) {
  // Passes the caller's workspace. The tests show that a workspace the user does not belong to
  // never becomes current here.
  auto record = user_record(auth.core, caller.user, caller.workspace);
  if (!record) return std::move(record.error());
  return http::ok(std::move(*record));
}

Response grants(Area& auth, const Request& request, const Caller& caller) {
  // A missing status means "active". Any value other than the two names is a plain 400 failure,
  // not a service code.
  const std::string status = request.query_param("status").value_or("active");
  if (status != "active" && status != "inactive") {
    return http::failure(400, "status must be \"active\" or \"inactive\"");
  }
  auto list = auth.accounts.grants(caller.user.id);
  if (!list) return auth.core.internal_error("grants", list.error());
  const std::int64_t now = auth.core.now();
  Json items = Json::array();
  for (const auto& grant : *list) {
    // Keeps a grant when its activity at now matches the asked status. Every grant therefore lands
    // in exactly one of the two lists.
    if (grant_active(grant, now) == (status == "active")) items.push_back(grant_json(grant));
  }
  return http::ok({{"list", std::move(items)}});
}

Response update_profile(Area& auth, const Request& request, const Caller& caller) {
  auto body = http::read_body<ProfileBody>(request.body);
  if (!body) return std::move(body.error());
  const std::optional<std::string>& name = body->name;
  const std::optional<std::optional<std::string>>& language = body->language;
  // A body with neither field, such as {}, is refused so that an empty update is not reported as
  // done.
  if (!name && !language) return http::refused(kInvalidArgument, text::kNothingToChange);
  if (name) {
    if (auto done = auth.accounts.set_name(caller.user.id, *name); !done) {
      return auth.core.internal_error("profile.name", done.error());
    }
  }
  if (language) {
    // The inner optional goes to the store as it is, so a JSON null clears the language.
    if (auto done = auth.accounts.set_language(caller.user.id, *language); !done) {
      return auth.core.internal_error("profile.language", done.error());
    }
  }
  return http::ok();
}

// Ends the caller's session. The front end forgets its token without telling
// the service; this is for clients that want the token dead at once.
Response logout(Area& auth, const Request&, const Caller& caller) {
  // Only this session is ended. The tests show other sessions of the account still working.
  auto revoked = auth.accounts.revoke_session(caller.session_id, auth.core.now());
  if (!revoked) return auth.core.internal_error("logout", revoked.error());
  return http::ok();
}

}  // namespace

void add_routes(http::Router& router, Services& services) {
  // One Area is shared by every handler below and by the consent routes, so they all see the same
  // stores and throttles.
  auto area = std::make_shared<Area>(services);
  // Adapts a handler that needs no caller into a route function that holds the shared Area.
  auto with = [area](Response (*handler)(Area&, const Request&)) {
    return [area, handler](const Request& request) { return handler(*area, request); };
  };
  // signed_in resolves the bearer token into a Caller before the handler runs. The tests show
  // requests without a valid token getting 401.
  auto with_caller = [&services, area](Response (*handler)(Area&, const Request&, const Caller&)) {
    return signed_in(services, [area, handler](const Request& request, const Caller& caller) {
      return handler(*area, request, caller);
    });
  };
  // Passed only for the two routes that hash passwords. Each comes with a screen function that can
  // refuse the request before it waits for a worker.
  constexpr bool kOffload = true;

  router.add("POST", "/api/auth/login", with(login));
  router.add("POST", "/api/auth/get-code", with(get_code));
  router.add("POST", "/api/auth/sign-in-with-code", with(sign_in_with_code));
  // The screen runs password_attempt's checks early, and the handler runs them again.
  router.add("POST", "/api/auth/sign-in-with-password", with(sign_in_with_password), kOffload,
             [area](const Request& request) { return screen_password_sign_in(*area, request); });
  router.add("POST", "/api/auth/sign-in-with-google", with(sign_in_with_google));
  router.add("POST", "/api/auth/desktop/exchange", with(desktop_exchange));
  router.add("POST", "/api/auth/me", with_caller(me));
  router.add("GET", "/api/auth/grants", with_caller(grants));
  router.add("PUT", "/api/auth/profile", with_caller(update_profile));
  router.add("POST", "/api/auth/get-reset-password-code", with_caller(get_reset_password_code));
  // Only the length is screened here. A malformed body passes the screen and gets its error from
  // the handler.
  router.add("PUT", "/api/auth/password", with_caller(set_password), kOffload, screen_new_password);
  router.add("POST", "/api/auth/logout", with_caller(logout));
  // The consent routes share the same Area, so consent codes they store are the ones
  // sign_in_with_google takes.
  add_consent_routes(router, area);
  add_identity_script_routes(router, services);
}

}  // namespace skivra::server::api::auth
