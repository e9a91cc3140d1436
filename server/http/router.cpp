/*
 * Builds and searches the route tables. insert splits each path into literal and parameter
 * segments and files it either under exact_, keyed by its full text, or in patterns_, kept ordered
 * so that a literal sorts before a parameter at the first place two patterns differ. candidates
 * lists the exact entry first, then every pattern that matches segment for segment, with decoded
 * parameter values. find and streamed_route take the first candidate that has the request's
 * method, so exact paths win, then patterns in order; find also runs screens, serves HEAD with
 * GET, and builds 405, 404 or the fallback.
 */
#include "http/router.hpp"

#include <algorithm>

#include "http/envelope.hpp"

namespace skivra::server::http {
namespace {

// "/a/b" -> "", "a", "b": the leading empty segment keeps literal and
// request segments aligned.
std::vector<std::string_view> split_path(std::string_view path) {
  // Traced for "/a/b": the slash at 0 pushes "", the slash at 2 pushes "a", then npos pushes the
  // rest "b" and returns. A trailing slash yields a final empty segment, so "/x/" has three
  // segments and cannot match "/x".
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

bool is_parameter(std::string_view segment) {
  // Needs at least one character between the braces, so "{}" stays a literal.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add_upgrade(std::string path, UpgradeHandler handler) {
  // Adding the same path again replaces its handler.
  upgrades_.insert_or_assign(std::move(path), std::move(handler));
}

const UpgradeHandler* Router::upgrade_for(std::string_view path) const {
  const auto found = upgrades_.find(path);
  return found == upgrades_.end() ? nullptr : &found->second;
}

void Router::add(std::string method, std::string path, Handler handler, bool offload,
                 Screen screen) {
  insert(std::move(method), path, Route{std::move(handler), offload, std::move(screen)});
}

void Router::add_streamed(std::string method, std::string path, BodyOpener opener) {
  insert(std::move(method), path,
         Route{.handler = {}, .offload = false, .screen = {}, .streamed = std::move(opener)});
}

void Router::insert(std::string method, const std::string& path, Route route) {
  std::vector<Segment> segments;
  bool has_parameter = false;
  for (const std::string_view part : split_path(path)) {
    const bool parameter = is_parameter(part);
    has_parameter = has_parameter || parameter;
    segments.push_back(
        Segment{std::string(parameter ? part.substr(1, part.size() - 2) : part), parameter});
  }
  // A path without parameters is matched by its whole text only, never segment by segment.
  PathRoutes* routes = nullptr;
  if (!has_parameter) {
    routes = &exact_[path];
  } else {
    // Parameter names are ignored here, so "/a/{x}" and "/a/{y}" share one entry and keep the
    // names from whichever was added first.
    auto same = std::ranges::find_if(patterns_, [&segments](const PathRoutes& known) {
      return std::ranges::equal(known.segments, segments, [](const Segment& a, const Segment& b) {
        return a.parameter == b.parameter && (a.parameter || a.text == b.text);
      });
    });
    if (same == patterns_.end()) {
      // Literal before parameter at the first place two patterns differ.
      auto before = std::ranges::find_if(patterns_, [&segments](const PathRoutes& known) {
        for (std::size_t i = 0; i < std::min(known.segments.size(), segments.size()); ++i) {
          if (known.segments[i].parameter != segments[i].parameter) {
            return known.segments[i].parameter;
          }
        }
        return false;
      });
      same = patterns_.insert(before, PathRoutes{std::move(segments), {}});
    }
    routes = &*same;
  }
  // Re-adding a method replaces its route but keeps its place in the Allow order.
  auto known = std::ranges::find(routes->methods, method, &std::pair<std::string, Route>::first);
  if (known != routes->methods.end()) {
    known->second = std::move(route);
  } else {
    routes->methods.emplace_back(std::move(method), std::move(route));
  }
}

std::optional<Fields> Router::match(const PathRoutes& routes,
                                    const std::vector<std::string_view>& path) {
  if (routes.segments.size() != path.size()) return std::nullopt;
  Fields params;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Segment& segment = routes.segments[i];
    if (!segment.parameter) {
      if (segment.text != path[i]) return std::nullopt;
      continue;
    }
    // Only a parameter refuses an empty segment; a literal still compares against it, which is how
    // the leading "" matches.
    if (path[i].empty()) return std::nullopt;
    std::string value = percent_decode(path[i], false);
    // A value is one segment: an encoded "/" would let it name another path,
    // and a NUL would cut it short in C interfaces.
    if (value.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return std::nullopt;
    params.emplace_back(segment.text, std::move(value));
  }
  return params;
}

std::vector<Router::Match> Router::candidates(std::string_view path) const {
  std::vector<Match> found;
  // Exact first: its methods win and come first in Allow.
  if (auto it = exact_.find(path); it != exact_.end()) found.push_back(Match{&it->second, {}});
  if (patterns_.empty()) return found;
  const auto segments = split_path(path);
  for (const PathRoutes& routes : patterns_) {
    if (auto params = match(routes, segments)) found.push_back(Match{&routes, std::move(*params)});
  }
  return found;
}

const Route* Router::streamed_route(Request& request) const {
  for (Match& match : candidates(request.path)) {
    auto it = std::ranges::find(match.routes->methods, request.method,
                                &std::pair<std::string, Route>::first);
    if (it == match.routes->methods.end()) continue;
    // Only the first candidate with the method counts; a non-streamed one means the body is read
    // whole and find picks the route later.
    if (!it->second.streamed) return nullptr;
    request.path_params = std::move(match.params);
    return &it->second;
  }
  return nullptr;
}

std::variant<const Route*, Response> Router::find(Request& request) const {
  auto found = candidates(request.path);
  // Moves the parameters out of the first candidate with the method, so path_params holds that
  // candidate's values only.
  auto route_for = [&found, &request](std::string_view method) -> const Route* {
    for (Match& match : found) {
      auto it =
          std::ranges::find(match.routes->methods, method, &std::pair<std::string, Route>::first);
      if (it != match.routes->methods.end()) {
        request.path_params = std::move(match.params);
        return &it->second;
      }
    }
    return nullptr;
  };
  if (const Route* route = route_for(request.method)) {
    if (route->screen) {
      if (auto refusal = route->screen(request)) return std::move(*refusal);
    }
    return route;
  }
  // HEAD is GET without the body, which the server leaves out.
  if (request.method == "HEAD") {
    if (const Route* route = route_for("GET")) return route;
  }
  // Some path matched but none had the method: Allow lists each method once, in candidate order.
  if (!found.empty()) {
    std::vector<std::string_view> methods;
    for (const Match& match : found) {
      for (const auto& [method, route] : match.routes->methods) {
        if (std::ranges::find(methods, method) == methods.end()) methods.push_back(method);
      }
    }
    std::string allowed;
    for (const std::string_view method : methods) {
      if (!allowed.empty()) allowed += ", ";
      allowed += method;
    }
    Response response = failure(405, "method not allowed");
    response.set_header("Allow", allowed);
    return response;
  }
  // A prefix check: "/apix" is not an API path and goes to the fallback. Without a fallback every
  // unknown path answers 404.
  const bool api = request.path.starts_with("/api/") || request.path == "/api" ||
                   request.path.starts_with("/dev/");
  if (!api && fallback_) return &*fallback_;
  return failure(404, "not found");
}

}  // namespace skivra::server::http
