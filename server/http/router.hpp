#pragma once
// Path routing. A path is either exact ("/api/template") or has parameter
// segments ("/api/people/{token}/audios"), each matching one non-empty,
// percent-decoded path segment. For a method, exact paths win over
// parameter paths, and between parameter paths a literal segment wins over a
// parameter at the first place they differ; a method only a matching
// parameter path has goes there. A path that matches but not with the
// request's method answers 405 with every matching path's methods in Allow.
// Unknown paths under /api/ (and /dev/) answer 404 in the envelope; every
// other unknown path goes to the fallback (the site).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/message.hpp"

namespace skivra::server::http {

using Handler = std::function<Response(const Request&)>;
// A cheap check run on the I/O thread when the route is found; a response it
// returns is sent instead of calling the handler. Lets an offloaded route
// refuse a request (too long, throttled) before it waits in the worker queue.
using Screen = std::function<std::optional<Response>(const Request&)>;

// Takes a request body piece by piece as it arrives, for uploads too large
// to hold in memory. A sink dropped without finish() saw an incomplete body
// (the client hung up or stalled, or a piece was refused) and discards what
// it kept.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A response refuses the rest of the body: it is sent at once and the
  // connection closed.
  virtual std::optional<Response> write(std::string_view piece) = 0;
  // The whole body has arrived.
  virtual Response finish() = 0;
};
// Sees the request before its body is read (headers, path, query) and
// answers the sink for the body, or the response that refuses it.
using BodyOpener = std::function<std::variant<std::unique_ptr<BodySink>, Response>(const Request&)>;
struct Upgraded;  // http/upgrade.hpp
// Gets a connection whose request asked to become a WebSocket; owns it from
// then on.
using Takeover = std::function<void(std::unique_ptr<Upgraded>)>;
// Decides an upgrade request on the I/O thread: a response refuses it over
// plain HTTP (bad token, too many streams), a takeover accepts it.
using UpgradeHandler = std::function<std::variant<Response, Takeover>(const Request&)>;

struct Route {
  Handler handler;
  // CPU-heavy handlers (password hashing) run on the worker pool so they
  // never hold an I/O thread.
  bool offload = false;
  Screen screen;
  // Set for routes that stream their body instead of receiving it whole;
  // such a route's body is not bounded by the server's body limit.
  BodyOpener streamed = {};
};

class Router {
 public:
  // `path` may contain "{name}" segments; the handler reads their values
  // with request.path_param("name").
  void add(std::string method, std::string path, Handler handler, bool offload = false,
           Screen screen = {});
  // A route whose body goes to the opener's sink as it arrives.
  void add_streamed(std::string method, std::string path, BodyOpener opener);
  void set_fallback(Handler handler) { fallback_ = Route{std::move(handler), false, {}}; }
  // WebSocket endpoints, exact paths only.
  void add_upgrade(std::string path, UpgradeHandler handler);
  const UpgradeHandler* upgrade_for(std::string_view path) const;
  // The route for `request`, or the response to send when there is none or
  // its screen refuses the request. Fills request.path_params.
  std::variant<const Route*, Response> find(Request& request) const;
  // The streamed route for the method and path of `request`, if that is
  // one; fills request.path_params. Asked once the headers are in.
  const Route* streamed_route(Request& request) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool parameter = false;
  };
  // The routes of one path, methods in the order they were added (the
  // order of the Allow header).
  struct PathRoutes {
    std::vector<Segment> segments;  // empty for exact paths
    std::vector<std::pair<std::string, Route>> methods;
  };
  struct Match {
    const PathRoutes* routes;
    Fields params;
  };

  void insert(std::string method, const std::string& path, Route route);
  static std::optional<Fields> match(const PathRoutes& routes,
                                     const std::vector<std::string_view>& path);
  std::vector<Match> candidates(std::string_view path) const;

  std::map<std::string, PathRoutes, std::less<>> exact_;
  std::vector<PathRoutes> patterns_;  // in precedence order
  std::optional<Route> fallback_;
  std::map<std::string, UpgradeHandler, std::less<>> upgrades_;
};

}  // namespace skivra::server::http
