#pragma once
// Short-lived sign-in secrets: e-mail codes, authorization codes of the local
// consent page and desktop hand-off codes. Only digests are stored; the caller
// supplies the comparison so that it stays constant-time and out of SQL.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace skivra::server::store {

enum class Verdict {
  kAccepted,  // matched and now used up
  kWrong,     // there is a live code, this was not it
  kExpired,   // the code is past its time, already used or out of attempts
  kMissing,   // no such code
};

struct EmailCode {
  std::string email;
  std::string purpose;  // "sign_in" or "reset_password"
  std::string salt;
  std::string digest;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
};

struct OAuthCode {
  std::string digest;
  std::string email;
  std::string name;
  std::string client_id;
  std::string redirect_uri;
  std::string scope;
  std::optional<std::string> code_challenge;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
};

struct DesktopCode {
  std::string digest;
  std::int64_t user_id = 0;
  std::string state;
  std::string code_challenge;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
};

template <class Row>
struct Taken {
  Verdict verdict = Verdict::kMissing;
  std::optional<Row> row;  // set when accepted
};

class Codes {
 public:
  explicit Codes(Database& database) : database_(database) {}

  // Adds `code` unless its (email, purpose) already has `limit` codes created
  // after `since`; false then. Counting and adding are one transaction, so
  // concurrent requests cannot pass the limit together.
  Result<bool> add_email_code(const EmailCode& code, std::int64_t since, int limit);
  // Checks `matches(salt, digest)` against the newest code of (email, purpose).
  // A miss costs one attempt; the code dies after `max_attempts` misses.
  Result<Verdict> use_email_code(
      std::string_view email, std::string_view purpose, std::int64_t now, int max_attempts,
      const std::function<bool(std::string_view salt, std::string_view digest)>& matches);

  Result<void> add_oauth_code(const OAuthCode& code);
  // Takes the code when `accept` agrees (redirect address, PKCE); a refusal
  // leaves it usable.
  Result<Taken<OAuthCode>> take_oauth_code(std::string_view digest, std::int64_t now,
                                           const std::function<bool(const OAuthCode&)>& accept);

  Result<void> add_desktop_code(const DesktopCode& code);
  Result<Taken<DesktopCode>> take_desktop_code(
      std::string_view digest, std::int64_t now,
      const std::function<bool(const DesktopCode&)>& accept);

  // Forgets codes that expired before `before`.
  Result<void> purge(std::int64_t before);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
