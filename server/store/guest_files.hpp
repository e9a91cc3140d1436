#pragma once
// Files uploaded by a visitor who is not signed in. A guest file belongs to
// no workspace: its token, which only the uploading browser knows, is the
// proof of having uploaded it. After sign-in the browser hands its tokens
// over, and each guest file becomes a meeting of the caller with the same
// token.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/meetings.hpp"

namespace skivra::server::store {

struct GuestFile {
  std::string token;
  std::string filename;
  std::int64_t duration_ms = 0;
  bool payed = false;
  std::string media_key;  // where the upload goes; made here, never from input
  std::int64_t created_at = 0;
};

class GuestFiles {
 public:
  explicit GuestFiles(Database& database) : database_(database) {}

  Result<GuestFile> create(std::string_view filename, std::int64_t now);
  // kNotFound when the token is no guest file (any more).
  Result<void> set_duration(std::string_view token, std::int64_t duration_ms);
  Result<void> set_payed(std::string_view token, bool payed);

  // The paid state of each token that is an unclaimed guest file; other
  // tokens are left out.
  Result<std::map<std::string, bool>> payed(const std::vector<std::string>& tokens);

  // Makes each guest file among `tokens` a meeting of the caller in the
  // caller's workspace, in one transaction. Returns the tokens the caller now
  // owns, in the order given: the files just claimed and meetings already the
  // caller's (a repeated hand-over); anything else is left out.
  Result<std::vector<std::string>> claim(const Caller& caller,
                                         const std::vector<std::string>& tokens, std::int64_t now);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
