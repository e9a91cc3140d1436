// The local stand-in for the identity provider's script.

#include "api/auth/identity_script.hpp"

#include <gtest/gtest.h>

#include "testing/test_server.hpp"

namespace skivra::server::api::auth {
namespace {

using testing::Reply;
using testing::TestServer;

// The consent address in the script comes from the configured public address, never from the
// request being served.
TEST(IdentityScript, ServedInLocalModeWithTheConsentAddressAndNothingFromTheRequest) {
  TestServer server;
  const Reply reply = server.client().get("/gsi/client");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=300");
  EXPECT_EQ(reply.header_count("X-Content-Type-Options"), 1u);
  // The test server's public address is loopback on its own port, and the script holds address
  // plus consent path as a quoted JSON string.
  const std::string consent =
      "\"http://127.0.0.1:" + std::to_string(server.port()) + "/o/oauth2/v2/auth\"";
  EXPECT_NE(reply.body.find("var CONSENT_URL = " + consent + ";"), std::string::npos);
  EXPECT_NE(reply.body.find("google.accounts.oauth2.initCodeClient = initCodeClient"),
            std::string::npos);

  // Query and headers of the request change nothing in the script.
  const Reply probed = server.client().get(
      "/gsi/client?client_id=%3C%2Fscript%3E&hl=x%22",
      {{"Origin", "http://localhost:3000"}, {"X-Forwarded-Host", "evil.example"}});
  ASSERT_EQ(probed.status, 200u);
  EXPECT_EQ(probed.body, reply.body);
  EXPECT_EQ(server.client().request("POST", "/gsi/client").status, 405u);
}

// TestServer::remote() runs without local mode, where the route is expected to be absent and
// nothing of the script is served.
TEST(IdentityScript, DoesNotExistWithoutLocalMode) {
  TestServer server(TestServer::remote());
  const Reply reply = server.client().get("/gsi/client");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.body.find("initCodeClient"), std::string::npos);
}

TEST(IdentityScript, AnswersLoopbackPeersOnly) {
  TestServer server;  // for its data directory
  auto database = store::Database::open(server.data_dir() / "routes.db", 1);
  ASSERT_TRUE(database);
  Logger log([](std::string_view) {});
  Settings settings;
  settings.local = true;
  settings.public_url = "http://127.0.0.1:8787";
  // Services built by hand with a clock fixed at zero, so the route's handler can be called
  // directly without a listening server.
  Services services(**database, settings, log, [] { return std::int64_t{0}; });
  http::Router router;
  add_identity_script_routes(router, services);

  http::Request request;
  request.method = "GET";
  request.target = request.path = "/gsi/client";
  const auto found = router.find(request);
  ASSERT_TRUE(std::holds_alternative<const http::Route*>(found));
  const http::Route& route = *std::get<const http::Route*>(found);
  // The handler goes through local_convenience: a non-loopback peer gets 404, a loopback peer with
  // a foreign Host gets 421, and the public address's Host gets 200.
  request.peer_is_loopback = false;
  EXPECT_EQ(route.handler(request).status, 404u);
  request.peer_is_loopback = true;
  request.headers = {{"Host", "attacker.example:8787"}};
  EXPECT_EQ(route.handler(request).status, 421u);
  request.headers = {{"Host", "127.0.0.1:8787"}};
  EXPECT_EQ(route.handler(request).status, 200u);
}

TEST(IdentityScript, TheConsentAddressStaysOneStringLiteral) {
  // A quote, backslash, newline and closing tag in the address must all stay inside one JSON
  // string literal, and the marker must be replaced.
  const std::string script = identity_script("http://a\"+alert(1)+\"\\\n</script>");
  EXPECT_NE(script.find(R"(var CONSENT_URL = "http://a\"+alert(1)+\"\\\n</script>";)"),
            std::string::npos)
      << script.substr(0, 300);
  EXPECT_EQ(script.find("__CONSENT_URL__"), std::string::npos);
}

}  // namespace
}  // namespace skivra::server::api::auth
