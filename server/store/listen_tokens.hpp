#pragma once
// Rows of the live speech streams' access tokens, found by the SHA-256 of
// the token; the token itself is never stored. Times are epoch seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace skivra::server::store {

struct ListenToken {
  std::string meeting_token = {};
  std::int64_t user_id = 0;
  std::int64_t workspace_id = 0;
  std::int64_t expires_at = 0;
};

class ListenTokens {
 public:
  explicit ListenTokens(Database& database) : database_(database) {}

  Result<void> add(std::string_view token_hash, const ListenToken& token, std::int64_t now);
  // The token of that hash, also when expired (the caller tells the two
  // refusals apart); nothing when unknown.
  Result<std::optional<ListenToken>> find(std::string_view token_hash);
  // Forgets tokens that expired before `before`.
  Result<void> purge(std::int64_t before);
  // Forgets every token of a meeting: its live session is over.
  Result<void> revoke_meeting(std::string_view meeting_token);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
