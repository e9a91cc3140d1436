#include "http/router.hpp"

#include "http/envelope.hpp"

namespace skivra::server::http {

void Router::add(std::string method, std::string path, Handler handler, bool offload,
                 Screen screen) {
  auto& allowed = allowed_[path];
  allowed += allowed.empty() ? method : ", " + method;
  routes_[{std::move(method), std::move(path)}] =
      Route{std::move(handler), offload, std::move(screen)};
}

std::variant<const Route*, Response> Router::find(const Request& request) const {
  if (auto it = routes_.find(std::pair(request.method, request.path)); it != routes_.end()) {
    if (it->second.screen) {
      if (auto refusal = it->second.screen(request)) return std::move(*refusal);
    }
    return &it->second;
  }
  // HEAD is GET without the body, which the server leaves out.
  if (request.method == "HEAD") {
    if (auto it = routes_.find(std::pair(std::string("GET"), request.path)); it != routes_.end()) {
      return &it->second;
    }
  }
  if (auto it = allowed_.find(request.path); it != allowed_.end()) {
    Response response = failure(405, "method not allowed");
    response.set_header("Allow", it->second);
    return response;
  }
  const bool api = request.path.starts_with("/api/") || request.path == "/api" ||
                   request.path.starts_with("/dev/");
  if (!api && fallback_) return &*fallback_;
  return failure(404, "not found");
}

}  // namespace skivra::server::http
