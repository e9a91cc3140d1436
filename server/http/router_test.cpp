/*
 * Tests Router::find against a fixture that registers overlapping exact and parameter routes plus
 * a site fallback, then checks method and path pairs from tables. route() turns each result into a
 * comparable string: the handler's name followed by key=value for each path parameter, or, for a
 * refusal, its status, with the refusal's first header kept in allow_ for the 405 checks. A
 * separate test builds its own router to check that a screen runs only for the route it is
 * attached to.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/envelope.hpp"

namespace skivra::server::http {
namespace {

// Each handler answers with its own name, so a test sees which route ran.
Handler named(std::string name) {
  return [name = std::move(name)](const Request&) {
    Response response;
    response.body = name;
    return response;
  };
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.add("GET", "/api/people/{token}/audios", named("audios"));
    router_.add("POST", "/api/people/{token}/audios", named("add audio"));
    router_.add("GET", "/api/people/me/audios", named("my audios"));
    router_.add("GET", "/api/people/{token}", named("person"));
    router_.add("DELETE", "/api/people/{token}", named("remove person"));
    router_.add("GET", "/api/people/{token}/audios/{audio}", named("audio"));
    router_.add("PUT", "/api/{area}/settings", named("area settings"));
    router_.add("GET", "/api/people/list", named("people list"));
    router_.set_fallback(named("site"));
  }

  // The route's name with its parameters, or the status of the refusal.
  std::string route(std::string method, std::string path) {
    // A fresh request each time, so parameters from an earlier case cannot leak into this one.
    request_ = Request{};
    request_.method = std::move(method);
    request_.target = request_.path = std::move(path);
    auto found = router_.find(request_);
    if (auto* response = std::get_if<Response>(&found)) {
      // The first header is taken as Allow; a refusal without headers, such as 404, leaves allow_
      // empty.
      allow_ = response->headers.empty() ? "" : response->headers.front().second;
      return std::to_string(response->status);
    }
    // Find already ran any screen, so the handler is called directly.
    std::string name = std::get<const Route*>(found)->handler(request_).body;
    for (const auto& [key, value] : request_.path_params) name += " " + key + "=" + value;
    return name;
  }

  Router router_;
  Request request_;
  std::string allow_;
};

// "/api/people/settings" with PUT reaches "/api/{area}/settings" because no people route has PUT
// or four segments. "/api/people/me" goes to the {token} route, since the exact
// "/api/people/me/audios" has four segments. "/api/People/p1" is a case-sensitive miss and answers
// 404 rather than the site, since it lies under /api/.
TEST_F(RouterTest, ParameterSegmentsMatchOneDecodedSegment) {
  const struct {
    const char* method;
    const char* path;
    const char* route;
  } cases[] = {
      {"GET", "/api/people/p1/audios", "audios token=p1"},
      {"POST", "/api/people/p1/audios", "add audio token=p1"},
      {"GET", "/api/people/p1/audios/a9", "audio token=p1 audio=a9"},
      {"GET", "/api/people/p1", "person token=p1"},
      {"PUT", "/api/people/settings", "area settings area=people"},
      {"GET", "/api/people/a%20b%C3%A9/audios", "audios token=a b\xc3\xa9"},
      {"GET", "/api/people/a+b/audios", "audios token=a+b"},  // "+" is not a blank in paths
      {"GET", "/api/people/%zz/audios", "audios token=%zz"},  // bad escapes stay as they are
      // Exact paths and literal segments win over parameters.
      {"GET", "/api/people/me/audios", "my audios"},
      {"GET", "/api/people/list", "people list"},
      {"GET", "/api/people/me", "person token=me"},
      // A parameter never spans or hides a "/" and never carries a NUL.
      {"GET", "/api/people/a%2Fb/audios", "404"},
      {"GET", "/api/people/a%2fb/audios", "404"},
      {"GET", "/api/people/a%00b/audios", "404"},
      {"GET", "/api/people/a/b/audios", "404"},
      // A parameter is never empty, and segments count exactly.
      {"GET", "/api/people//audios", "404"},
      {"GET", "/api/people/", "404"},
      {"GET", "/api/people/p1/audios/", "404"},
      {"GET", "/api/people/p1/audios/a9/x", "404"},
      {"GET", "/api/people", "404"},
      {"GET", "/api/People/p1", "404"},
      {"GET", "/other/people/p1", "site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(route(c.method, c.path), c.route);
  }
}

// POST on "/api/people/settings" matches "/api/people/{token}" (GET, DELETE) before
// "/api/{area}/settings" (PUT), because the literal "people" precedes {area}. For
// "/api/people/me/audios" the exact GET and the pattern's GET, POST merge to "GET, POST".
TEST_F(RouterTest, OtherMethodsGet405WithEveryMatchingPathsMethods) {
  const struct {
    const char* method;
    const char* path;
    const char* allow;
  } cases[] = {
      {"DELETE", "/api/people/p1/audios", "GET, POST"},
      {"PUT", "/api/people/p1", "GET, DELETE"},
      // The exact path's methods first, then those of the patterns it also matches.
      {"PATCH", "/api/people/me/audios", "GET, POST"},
      {"POST", "/api/people/settings", "GET, DELETE, PUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(route(c.method, c.path), "405");
    EXPECT_EQ(allow_, c.allow);
  }
  // A method the exact path lacks goes to a pattern that has it.
  EXPECT_EQ(route("POST", "/api/people/me/audios"), "add audio token=me");
  // The exact "/api/people/list" has only GET, so DELETE falls to "/api/people/{token}" with
  // token=list.
  EXPECT_EQ(route("DELETE", "/api/people/list"), "remove person token=list");
  // No HEAD route exists, so HEAD uses the GET route.
  EXPECT_EQ(route("HEAD", "/api/people/p1/audios"), "audios token=p1");
}

// The blocked POST and the fine POST each run the screen once; the GET route has none, so the
// count ends at 2.
TEST(Router, ScreensRunOnlyForTheRouteTheyGuard) {
  Router router;
  int screened = 0;
  router.add("POST", "/api/items/{id}", named("post"), false,
             [&screened](const Request& request) -> std::optional<Response> {
               ++screened;
               if (request.path_param("id") == "blocked") return failure(429, "slow down");
               return std::nullopt;
             });
  router.add("GET", "/api/items/{id}", named("get"));
  Request request;
  request.method = "POST";
  request.path = "/api/items/blocked";
  auto refused = router.find(request);
  ASSERT_TRUE(std::holds_alternative<Response>(refused));
  EXPECT_EQ(std::get<Response>(refused).status, 429u);
  request.path = "/api/items/fine";
  // The accepted request's path_params replace those set by the refused one.
  EXPECT_TRUE(std::holds_alternative<const Route*>(router.find(request)));
  EXPECT_EQ(request.path_param("id"), "fine");
  // A name the route does not have is reported as absent.
  EXPECT_FALSE(request.path_param("other"));
  request.method = "GET";
  EXPECT_TRUE(std::holds_alternative<const Route*>(router.find(request)));
  EXPECT_EQ(screened, 2);
}

}  // namespace
}  // namespace skivra::server::http
