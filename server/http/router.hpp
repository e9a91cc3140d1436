#pragma once
// Exact-path routing. Unknown paths under /api/ (and /dev/) answer 404 in
// the envelope; every other unknown path goes to the fallback (the site).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "http/message.hpp"

namespace skivra::server::http {

using Handler = std::function<Response(const Request&)>;
// A cheap check run on the I/O thread when the route is found; a response it
// returns is sent instead of calling the handler. Lets an offloaded route
// refuse a request (too long, throttled) before it waits in the worker queue.
using Screen = std::function<std::optional<Response>(const Request&)>;

struct Route {
  Handler handler;
  // CPU-heavy handlers (password hashing) run on the worker pool so they
  // never hold an I/O thread.
  bool offload = false;
  Screen screen;
};

class Router {
 public:
  void add(std::string method, std::string path, Handler handler, bool offload = false,
           Screen screen = {});
  void set_fallback(Handler handler) { fallback_ = Route{std::move(handler), false, {}}; }
  // The route for `request`, or the response to send when there is none or
  // its screen refuses the request.
  std::variant<const Route*, Response> find(const Request& request) const;

 private:
  std::map<std::pair<std::string, std::string>, Route, std::less<>> routes_;
  std::map<std::string, std::string, std::less<>> allowed_;  // path -> "GET, PUT"
  std::optional<Route> fallback_;
};

}  // namespace skivra::server::http
