#pragma once
// Authorization requests shown on the local consent page, kept here between
// showing the page and its answer. The page's form carries only the request's
// random id, so a posted form cannot change the redirect address, and a page
// on another site cannot answer a request it never saw.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace skivra::server::api::auth {

struct ConsentRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string scope;
  std::optional<std::string> state;
  std::optional<std::string> code_challenge;
  std::int64_t expires_at = 0;
};

class ConsentRequests {
 public:
  std::string add(ConsentRequest request);
  // Removes and returns the request when it exists and has not expired.
  std::optional<ConsentRequest> take(const std::string& id, std::int64_t now);

 private:
  static constexpr std::size_t kMaxPending = 1000;

  std::mutex mutex_;
  std::map<std::string, ConsentRequest> pending_;  // guarded by mutex_
};

}  // namespace skivra::server::api::auth
