// The checks skivra-server applies to sign-in input: e-mail, names, PKCE
// values, the desktop state and redirect addresses. The input is split at
// its first NUL into two texts (an address and the server's public URL).
#include <algorithm>
#include <cctype>

#include "api/auth/inputs.hpp"
#include "check.hpp"
#include "crypto/secrets.hpp"
#include "http/message.hpp"

using namespace skivra;
namespace auth = skivra::server::api::auth;
namespace http = skivra::server::http;

namespace {

// The whole input, NUL and all, is tried as an e-mail and as a name; an accepted result must
// normalize to itself, and a name must appear unchanged inside the input, so normalizing may trim
// but not rewrite.
void check_email_and_name(std::string_view text) {
  if (const auto email = auth::normalize_email(text)) {
    FUZZ_CHECK(auth::normalize_email(*email) == email);
    FUZZ_CHECK(std::count(email->begin(), email->end(), '@') == 1);
    for (const char c : *email) {
      FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
      FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
    }
  }
  if (const auto name = auth::normalize_name(text)) {
    FUZZ_CHECK(!name->empty() && name->size() <= 100);
    FUZZ_CHECK(auth::normalize_name(*name) == name);
    FUZZ_CHECK(text.find(*name) != std::string_view::npos);
  }
}

// A verifier that passes must yield a challenge that passes its own check, and a state that passes
// may go into a header.
void check_pkce(std::string_view text) {
  if (auth::valid_code_verifier(text)) {
    FUZZ_CHECK(auth::valid_code_challenge(server::crypto::pkce_challenge(text)));
  }
  if (auth::valid_desktop_state(text)) FUZZ_CHECK(http::safe_header_value(text));
}

// Matching is checked to be reflexive and symmetric for any pair, before the allow rule is tried.
void check_redirect(std::string_view uri, std::string_view public_url) {
  FUZZ_CHECK(auth::same_redirect(uri, uri));
  FUZZ_CHECK(auth::same_redirect(uri, public_url) == auth::same_redirect(public_url, uri));
  if (!auth::redirect_allowed(uri, public_url)) return;
  // An allowed address goes into a Location header and gets parameters added.
  FUZZ_CHECK(http::safe_header_value(uri));
  // With a fragment, the parameters appended below would land in the fragment instead of the
  // query.
  FUZZ_CHECK(uri.find('#') == std::string_view::npos);
  // Arbitrary text as the code and a space in the state must come out encoded, since the result
  // still has to be fit for a header.
  const std::string target = auth::with_query(uri, {{"code", public_url}, {"state", "s t"}});
  FUZZ_CHECK(http::safe_header_value(target));
  const auto question = target.find('?');
  FUZZ_CHECK(question != std::string::npos);
  const http::Fields fields = http::parse_query(target.substr(question + 1));
  // Parameters already in the address come first, so the two added ones are the last two fields.
  FUZZ_CHECK(fields.size() >= 2);
  FUZZ_CHECK(fields.back().first == "state" && fields.back().second == "s t");
  FUZZ_CHECK(fields[fields.size() - 2].first == "code");
  FUZZ_CHECK(fields[fields.size() - 2].second == public_url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static runs the set-up once per process; the check repeats on every input.
  static const bool ready = server::crypto::init();
  FUZZ_CHECK(ready);
  const std::string_view text = fuzz::as_text(data, size);
  const auto nul = text.find('\0');
  const std::string_view first = text.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? "" : text.substr(nul + 1);
  check_email_and_name(text);
  check_pkce(first);
  check_redirect(first, second);
  return 0;
}
