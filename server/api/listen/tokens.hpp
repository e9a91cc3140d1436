#pragma once
// Access tokens for live speech streams. The server issues one for a live
// session of a meeting (the live-recording calls hand it to the client with
// the stream settings); it is short-lived, kept only as a hash, and checked
// when a stream connects.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "store/database.hpp"
#include "store/listen_tokens.hpp"

namespace skivra::server::api::listen {

inline constexpr std::chrono::seconds kTokenLifetime = std::chrono::minutes(10);

// Refusals of check(); any other error text is a failure of the database.
inline constexpr const char* kTokenMissing = "an access token is required";
inline constexpr const char* kTokenUnknown = "the access token is not valid";
inline constexpr const char* kTokenExpired = "the access token has expired";

// Whom a token lets stream.
struct Grant {
  std::string meeting_token = {};
  std::int64_t user_id = 0;
  std::int64_t workspace_id = 0;
};

class Tokens {
 public:
  using Clock = std::function<std::int64_t()>;  // epoch milliseconds

  Tokens(store::Database& database, Clock now_ms);

  // A new token for one live session; expired tokens are forgotten on the way.
  base::Result<std::string> issue(std::string_view meeting_token, std::int64_t user_id,
                                  std::int64_t workspace_id,
                                  std::chrono::seconds lifetime = kTokenLifetime);
  base::Result<Grant> check(std::string_view token);
  // Refuses every token of the meeting from now on (its session ended).
  base::Status revoke(std::string_view meeting_token);

 private:
  std::int64_t now_seconds() const;

  store::ListenTokens rows_;
  Clock now_ms_;
};

}  // namespace skivra::server::api::listen
