#pragma once
// Cross-origin access for the desktop app's origin and the site's origins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace skivra::server::http {

class CorsPolicy {
 public:
  // `origins` are exact origins ("https://example.com", "app://host");
  // with `any_loopback` every http origin on a loopback host is allowed too.
  CorsPolicy(std::vector<std::string> origins, bool any_loopback);

  bool allows(std::string_view origin) const;
  // The answer to a preflight request, or nothing when `request` is not one.
  std::optional<Response> preflight(const Request& request) const;
  // Adds the headers that let an allowed origin read `response`.
  void decorate(const Request& request, Response& response) const;

 private:
  std::vector<std::string> origins_;
  bool any_loopback_;
};

// "http://127.0.0.1:5173", "http://localhost", "http://[::1]:80" and the like.
bool is_loopback_http_origin(std::string_view origin);

}  // namespace skivra::server::http
