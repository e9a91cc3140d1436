#pragma once
// Checks of what callers send to the sign-in and account calls.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace skivra::server::api::auth {

// Trimmed and lower-cased address, or nothing when it is not a plausible
// e-mail address (one "@", a dotted domain, no blanks or control characters).
std::optional<std::string> normalize_email(std::string_view text);

// Trimmed display name of 1 to 100 bytes of valid UTF-8, without control
// characters or bidirectional overrides, embeddings and isolates.
std::optional<std::string> normalize_name(std::string_view text);

// The number of characters of `text`, or nothing when it is not valid UTF-8
// or holds a character a name may not (as normalize_name). Not trimmed.
std::optional<std::size_t> display_text_length(std::string_view text);

// The summary languages offered by the preference page.
bool supported_language(std::string_view code);

// RFC 7636 verifier: 43 to 128 characters of A-Z a-z 0-9 - . _ ~
bool valid_code_verifier(std::string_view verifier);
// An S256 challenge: 43 Base64url characters.
bool valid_code_challenge(std::string_view challenge);
// The desktop's random state: 1 to 256 printable ASCII characters, no blanks.
bool valid_desktop_state(std::string_view state);

// Whether the consent page may send an authorization to `uri`: a loopback
// http address (any port and path), the desktop app's callback, or this
// server's own origin ("/" or "/desktop-authorize") given by `public_url`.
bool redirect_allowed(std::string_view uri, std::string_view public_url);

// Whether a redirect address sent with a code is the one its consent was
// given for. Exact, except that a bare origin and the origin with "/" are
// the same address (browsers send either for a page origin).
bool same_redirect(std::string_view a, std::string_view b);

// `uri` with `params` added to its query (values percent-encoded).
std::string with_query(std::string_view uri,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> params);

}  // namespace skivra::server::api::auth
