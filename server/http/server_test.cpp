// The HTTP layer as clients meet it: limits, bad input, CORS, connections.

#include "http/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "store/accounts.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::http {
namespace {

using testing::bearer;
using testing::Headers;
using testing::Json;
using testing::Reply;
using testing::TestServer;
using namespace std::string_literals;

// Returns everything before the first CRLF; if there is none, find yields npos and substr returns
// the whole string, so an answer with no line end is compared whole.
std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// Counts occurrences, including overlapping ones, because each search resumes one byte after the
// previous hit rather than after the whole match; the tests count "HTTP/1.1 " with it to learn how
// many responses a byte stream holds.
int count(const std::string& text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Routing is exact: case, a trailing slash and dot segments are not normalised, so each such
// variant falls to 404, while a known path with a method it lacks gets 405; every case expects a
// JSON body whose code equals the HTTP status.
TEST(HttpServer, UnknownPathsAndMethods) {
  TestServer server;
  const struct {
    const char* method;
    const char* target;
    unsigned status;
  } cases[] = {
      {"POST", "/api/nope", 404},
      {"GET", "/api", 404},
      {"GET", "/api/", 404},
      {"GET", "/dev/nope", 404},
      {"GET", "/not-the-api", 404},
      {"POST", "/api/auth/me/", 404},
      {"POST", "/API/auth/me", 404},
      {"GET", "/api/auth/me", 405},
      {"DELETE", "/api/template", 405},
      {"GET", "/api/auth/../auth/me", 404},
  };
  // SCOPED_TRACE labels a failure in this iteration with its method and target, since the table
  // rows look alike in the test output.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Reply reply = server.client().request(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.code(), static_cast<int>(c.status));
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }
  // Allow names the methods the path does have, in a fixed order, as in "GET, PUT" for the
  // template.
  EXPECT_EQ(server.client().request("GET", "/api/auth/me").header("Allow"), "POST");
  EXPECT_EQ(server.client().request("PATCH", "/api/template").header("Allow"), "GET, PUT");
}

// Each body is broken JSON, the wrong top-level shape, a field of the wrong type, an unexpected
// field type, a missing required field, invalid UTF-8 (the lone 0xff byte) or arrays nested 30000
// deep; each must give 400 with a string msg, and the final login shows none of them created an
// account.
TEST(HttpServer, BodiesThatAreNotTheExpectedJsonGet400) {
  TestServer server;
  const std::string token = server.sign_in("types@example.com");
  const struct {
    const char* target;
    std::string body;
  } cases[] = {
      {"/api/auth/login", ""},
      {"/api/auth/login", "{\"email\":"},
      {"/api/auth/login", "email=a@b.io"},
      {"/api/auth/login", "[\"a@b.io\"]"},
      {"/api/auth/login", "null"},
      {"/api/auth/login", "{\"email\":5}"},
      {"/api/auth/login", "{\"email\":null}"},
      {"/api/auth/login", "{\"email\":[\"a@b.io\"]}"},
      {"/api/auth/login", "{\"email\":\"a@b.io\",\"client_info\":\"x\"}"},
      {"/api/auth/login", "{\"email\":\"a\xff@b.io\"}"},
      {"/api/auth/login", std::string(30000, '[') + std::string(30000, ']')},
      {"/api/auth/get-code", "{\"email\":{}}"},
      {"/api/auth/sign-in-with-code", "{\"email\":\"a@b.io\",\"code\":123456}"},
      {"/api/auth/sign-in-with-code", "{\"email\":\"a@b.io\"}"},
      {"/api/auth/sign-in-with-password", "{\"email\":\"a@b.io\",\"password\":true}"},
      {"/api/auth/sign-in-with-google", "{\"code\":\"c\"}"},
      {"/api/auth/sign-in-with-google",
       "{\"code\":\"c\",\"redirect_uri\":\"u\",\"calendar\":\"yes\"}"},
      {"/api/auth/sign-in-with-google", "{\"code\":\"c\",\"redirect_uri\":\"u\",\"platform\":1}"},
      {"/api/auth/desktop/exchange", "{\"code\":\"c\",\"code_verifier\":null}"},
      {"/api/auth/desktop/exchange", "{\"code\":[],\"code_verifier\":\"v\"}"},
  };
  for (const auto& c : cases) {
    // The body is cut to 60 characters so the 60000-byte nesting case keeps the trace readable.
    SCOPED_TRACE(std::string(c.target) + " " + c.body.substr(0, 60));
    const Reply reply =
        server.client().request("POST", c.target, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.code(), 400);
    EXPECT_TRUE(reply.json()["msg"].is_string());
  }
  // A numeric code where a string is expected is refused with 400 even on a request carrying a
  // valid bearer token, so authentication does not skip body validation.
  const Reply wrong_password_type = server.client().put(
      "/api/auth/password", {{"code", 123456}, {"new_password", "abcdef"}}, bearer(token));
  EXPECT_EQ(wrong_password_type.status, 400u);
  EXPECT_EQ(server.client()
                .request("POST", "/api/auth/get-reset-password-code", "[]", bearer(token))
                .status,
            400u);
  // Nothing of this reached the store: the only account is the one signed in.
  EXPECT_EQ(
      server.client().post("/api/auth/login", {{"email", "a@b.io"}}).json()["data"]["login_method"],
      "code");
}

// Quotes, comment markers and statement separators in string fields must be treated as plain data:
// each request gets the application code listed beside it, and the direct store read at the end
// finds only the two accounts signed in on purpose.
TEST(HttpServer, SqlMetacharactersInStringFieldsChangeNothing) {
  TestServer server;
  const auto& client = server.client();
  const std::string token = server.sign_in("meta@example.com");
  const std::string quote_or = "' OR '1'='1";
  // A code is requested for the signed-in address first, so the sign-in-with-code case below tests
  // a wrong code against a pending one rather than against none.
  ASSERT_EQ(client.post("/api/auth/get-code", {{"email", "meta@example.com"}}).code(), 0);
  const struct {
    const char* target;
    Json body;
    int code;
  } cases[] = {
      {"/api/auth/login", {{"email", quote_or + "@example.com"}}, 1000},
      {"/api/auth/login", {{"email", "x@example.com'; DROP TABLE users; --"}}, 1000},
      {"/api/auth/get-code", {{"email", "\" OR \"\"=\"@example.com"}}, 1000},
      {"/api/auth/sign-in-with-code", {{"email", "meta@example.com"}, {"code", quote_or}}, 1001},
      {"/api/auth/sign-in-with-password",
       {{"email", "meta@example.com"}, {"password", quote_or}},
       1001},
      {"/api/auth/sign-in-with-google", {{"code", quote_or}, {"redirect_uri", quote_or}}, 1001},
      {"/api/auth/desktop/exchange", {{"code", quote_or}, {"code_verifier", quote_or}}, 1001},
      {"/api/auth/desktop/exchange",
       {{"code", "x'--"}, {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}},
       1001},
  };
  for (const auto& c : cases) {
    // dump() turns the JSON body into the trace label, showing which injected string failed.
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(client.post(c.target, c.body).code(), c.code);
  }
  // o'brien@ is a valid address and becomes an account of its own, verbatim.
  const std::string obrien = server.sign_in("o'brien@example.com");
  EXPECT_EQ(client.request("POST", "/api/auth/me", "", bearer(obrien)).json()["data"]["email"],
            "o'brien@example.com");
  // The name must survive the round trip through the profile update and the me call byte for byte.
  const std::string name = "Robert'); DROP TABLE users; --";
  ASSERT_EQ(client.put("/api/auth/profile", {{"name", name}}, bearer(token)).code(), 0);
  EXPECT_EQ(client.request("POST", "/api/auth/me", "", bearer(token)).json()["data"]["name"], name);

  // Reads the server's database file directly, without HTTP, to count the accounts the requests
  // above really created.
  auto database = store::Database::open(server.data_dir() / "skivra.db", 1);
  ASSERT_TRUE(database);
  store::Accounts accounts(**database);
  const auto users = accounts.recent_users(100).value();
  ASSERT_EQ(users.size(), 2u);
  // The order expected here is newest first: o'brien was signed in after meta.
  EXPECT_EQ(users[0].email, "o'brien@example.com");
  EXPECT_EQ(users[1].email, "meta@example.com");
}

// 70 KiB exceeds the 64 KiB limit and gets 413; 60 KiB of spaces plus "{}" is 61442 bytes, under
// 65536, and leading whitespace is valid JSON, so that body parses and the 400 comes from its
// missing email field.
TEST(HttpServer, BodiesOverTheLimitGet413) {
  TestServer server;  // 64 KiB limit
  const std::string big(70 * 1024, 'x');
  const Reply reply = server.client().request("POST", "/api/auth/login", big);
  EXPECT_EQ(reply.status, 413u);
  EXPECT_EQ(reply.code(), 413);
  const Reply within =
      server.client().request("POST", "/api/auth/login", std::string(60 * 1024, ' ') + "{}");
  EXPECT_EQ(within.status, 400u);  // read in full, then judged as JSON

  // Announced too large: refused before the body is sent.
  const std::string announced = server.client().raw(
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n"
      "Expect: 100-continue\r\n\r\n");
  // A Content-Length of 10000000 with Expect: 100-continue is refused from the headers alone: the
  // answer is 413 and holds no interim 100 Continue, so the client is never invited to send the
  // body.
  EXPECT_EQ(status_line(announced), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(announced.find("100 Continue"), std::string::npos);

  // Chunked bodies are counted as they arrive.
  std::string chunked =
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 80 chunks of 0x400 = 1024 bytes make 81920 bytes, over 65536, with no Content-Length to judge
  // in advance, so the limit must be applied to the running total; the zero-size chunk ends the
  // body.
  for (int i = 0; i < 80; ++i) chunked += "400\r\n" + std::string(1024, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(status_line(server.client().raw(chunked)), "HTTP/1.1 413 Payload Too Large");
}

// Even with the body sent right after the headers, an HTTP/1.1 request with Expect: 100-continue
// must get the interim 100 Continue first and then the final 200; Connection: close lets raw read
// both to the end.
TEST(HttpServer, ExpectContinueIsAnswered) {
  TestServer server;
  const std::string body = R"({"email":"cont@example.com"})";
  const std::string answer = server.client().raw(
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n" + body);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n")) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(answer.find("\"login_method\":\"code\""), std::string::npos);
}

// Each request is broken in its request line or header framing and must get the given status line;
// the NUL case uses the s suffix so the embedded zero byte stays in the string, and the 20000-byte
// header line must get 431 rather than 400.
TEST(HttpServer, MalformedRequestsAreRefused) {
  TestServer server;
  const struct {
    const char* name;
    std::string request;
    std::string status;
  } cases[] = {
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bare CR in a header",
       "GET /api/template HTTP/1.1\r\nHost: x\r\nX-Workspace-Token: a\rX-Evil: 1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"NUL in a header", "GET /api/template HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s,
       "HTTP/1.1 400 Bad Request"},
      {"bad content length",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two content lengths",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: "
       "3\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = server.client().raw(c.request);
    EXPECT_EQ(status_line(answer), c.status) << answer.substr(0, 200);
    // A bare CR must not split a header into a second field, so no case may have X-Evil appear as
    // a line of the answer.
    EXPECT_EQ(answer.find("\r\nX-Evil"), std::string::npos);
  }
  // The server is still serving.
  EXPECT_EQ(server.client().post("/api/auth/login", {{"email", "after@example.com"}}).code(), 0);
}

// Each head leaves the body length ambiguous or the headers invalid, and a complete GET follows
// it; the server must answer once, announce Connection: close and close the socket, so the
// trailing bytes are never read as a second request. An unknown coding before chunked gets 501
// rather than 400.
TEST(HttpServer, BodiesOfUncertainLengthAreRefusedAndTheConnectionEnds) {
  TestServer server;
  // Each is followed by a request that must never be parsed out of the rest.
  const std::string smuggled = "GET /api/nope HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    const char* name;
    std::string head;
    std::string status;
  } cases[] = {
      {"coding that only looks chunked",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked not last",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"identity in a second field line",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: identity\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked twice",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"empty coding", "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"an unknown coding before chunked",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"Transfer-Encoding in HTTP/1.0",
       "POST /api/auth/login HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding and Content-Length",
       "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.1 without Host", "GET /api/nope HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two Host lines", "GET /api/nope HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // exchange reports the bytes received and whether the server closed the connection.
    const testing::RawReply reply = server.client().exchange(c.head + smuggled);
    EXPECT_EQ(status_line(reply.bytes), c.status) << reply.bytes.substr(0, 300);
    // Exactly one status line proves the trailing GET, which would have drawn a 404, got no
    // answer.
    EXPECT_EQ(count(reply.bytes, "HTTP/1.1 "), 1) << reply.bytes;
    EXPECT_NE(reply.bytes.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(reply.closed_by_server);
  }
  // HTTP/1.0 needs no Host; a well-formed chunked body is still read.
  EXPECT_EQ(status_line(server.client().raw("GET /api/nope HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 404 Not Found");
  // The chunk size line is the body length in hex, hence "1d".
  const std::string body = R"({"email":"chunk@example.com"})";  // 29 bytes: 0x1d
  ASSERT_EQ(body.size(), 0x1du);
  const std::string chunked = server.client().raw(
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n1d\r\n" +
      body + "\r\n0\r\n\r\n");
  EXPECT_EQ(status_line(chunked), "HTTP/1.1 200 OK") << chunked;
}

// HTTP/1.0 has no interim responses, so Expect: 100-continue must be ignored and the reply goes
// straight to the final answer, in the client's protocol version.
TEST(HttpServer, Http10ClientsGetNoInterimAnswer) {
  TestServer server;
  const std::string body = R"({"email":"old@example.com"})";
  const std::string answer = server.client().raw(
      "POST /api/auth/login HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nExpect: 100-continue\r\n\r\n" + body);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
}

// For a route, an authenticated resource and an unknown path, HEAD must give GET's status and
// Content-Length with zero body bytes.
TEST(HttpServer, HeadGetsTheHeadersOfGetAndNoBody) {
  TestServer server;
  const std::string token = server.sign_in("head@example.com");
  const Headers workspace = bearer(token);
  for (const char* target : {"/api/template", "/api/auth/me", "/api/nope"}) {
    SCOPED_TRACE(target);
    const Reply get = server.client().request("GET", target, {}, workspace);
    // Raw bytes: a body after the headers would show up as a second message.
    std::string head_request = "HEAD "s + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (const auto& [name, value] : workspace) head_request += name + ": " + value + "\r\n";
    const std::string head = server.client().raw(head_request + "\r\n");
    const auto end_of_headers = head.find("\r\n\r\n");
    ASSERT_NE(end_of_headers, std::string::npos) << head;
    // A size equal to the blank-line offset plus four means no byte follows the headers.
    EXPECT_EQ(head.size(), end_of_headers + 4) << head;  // nothing after the headers
    EXPECT_NE(head.find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"),
              std::string::npos)
        << head;
    // substr(9, 3) takes the three status digits after the nine characters of "HTTP/1.1 ".
    EXPECT_EQ(std::stoi(head.substr(9, 3)), static_cast<int>(get.status));
  }
}

// With max_connections at 2, two sockets are served and held open; a third exchange must then wait
// unanswered, and closing one held socket must let the listener accept it again within the
// 10-second timeout.
TEST(HttpServer, ConnectionsOverTheCapWaitUntilOneCloses) {
  TestServer::Config config;
  config.max_connections = 2;
  TestServer server(config);
  boost::asio::io_context ioc;
  using boost::asio::ip::tcp;
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port());
  std::vector<tcp::socket> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back(ioc).connect(endpoint);
    boost::asio::write(held.back(),
                       boost::asio::buffer("GET /api/nope HTTP/1.1\r\nHost: x\r\n\r\n"s));
    std::array<char, 512> answer{};
    // read_some blocks until part of the answer arrives, proving this connection was accepted and
    // served before the next one opens.
    held.back().read_some(boost::asio::buffer(answer));  // accepted and served, kept open
  }
  std::string third;
  // Atomic because the waiting thread writes it while the main thread reads it.
  std::atomic<bool> answered = false;
  std::thread waiting([&] {
    third = server.client()
                .exchange("GET /api/nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                          std::chrono::seconds(10))
                .bytes;
    answered = true;
  });
  // 300 ms is only a window: a false here shows that no answer arrived within that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(answered);  // not accepted while two are open
  held.front().close();
  waiting.join();
  EXPECT_EQ(status_line(third), "HTTP/1.1 404 Not Found") << third;
}

TEST(HttpServer, CorsForTheAppTheSiteAndLoopbackPagesInLocalMode) {
  TestServer::Config with_site;
  with_site.cors_origins = {"https://site.example"};
  TestServer local(with_site);
  TestServer remote(TestServer::remote());
  auto preflight = [](const TestServer& server, const std::string& origin) {
    return server.client().request(
        "OPTIONS", "/api/auth/me", "",
        {{"Origin", origin},
         {"Access-Control-Request-Method", "POST"},
         {"Access-Control-Request-Headers", "authorization,content-type,x-workspace-token"}});
  };
  const struct {
    std::string origin;
    bool local;
    bool remote;
  } cases[] = {
      {"app://localhost", true, true},        {"https://site.example", true, false},
      {"http://127.0.0.1:3000", true, false}, {"http://localhost:5173", true, false},
      {"https://evil.example", false, false}, {"null", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    // Each origin is checked against both servers with the expected verdict paired to it.
    for (const auto& [server, allowed] :
         {std::pair<const TestServer*, bool>{&local, c.local}, {&remote, c.remote}}) {
      const Reply reply = preflight(*server, c.origin);
      // An allowed preflight gets 204 with its origin echoed exactly once and the requested
      // headers echoed; a refused one gets 403 and no Allow-Origin at all.
      EXPECT_EQ(reply.status, allowed ? 204u : 403u);
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"),
                allowed ? std::optional(c.origin) : std::nullopt);
      EXPECT_EQ(reply.header_count("Access-Control-Allow-Origin"), allowed ? 1u : 0u);
      if (allowed) {
        EXPECT_NE(reply.header("Access-Control-Allow-Methods")->find("PUT"), std::string::npos);
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"),
                  "authorization,content-type,x-workspace-token");
      }
      // The actual call: readable by allowed origins only; 401 carries the header too.
      const Reply call =
          server->client().request("POST", "/api/auth/me", "", {{"Origin", c.origin}});
      EXPECT_EQ(call.status, 401u);
      EXPECT_EQ(call.header("Access-Control-Allow-Origin"),
                allowed ? std::optional(c.origin) : std::nullopt);
      EXPECT_EQ(call.header("Vary"), "Origin");
    }
  }
}

// Three requests arrive in one write and must be answered in order: 401 for me without a token,
// 404, then 400 for an empty login body; the last one's Connection: close ends the stream so raw
// returns.
TEST(HttpServer, KeepAliveServesPipelinedRequestsInOrder) {
  TestServer server;
  const std::string answer = server.client().raw(
      "POST /api/auth/me HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /api/nope HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
      "2\r\n\r\n{}");
  const auto first = answer.find("HTTP/1.1 401");
  const auto second = answer.find("HTTP/1.1 404");
  const auto third = answer.find("HTTP/1.1 400");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(third, std::string::npos);
  // Exactly three status lines means no request was answered twice and no extra message slipped
  // in.
  EXPECT_EQ(count(answer, "HTTP/1.1 "), 3);
}

// The idle thread's raw call returns only once the server closes its keep-alive connection, so
// joining it proves stop() closed idle connections.
TEST(HttpServer, StopClosesIdleConnectionsAndRefusesNewOnes) {
  TestServer server;
  const std::uint16_t port = server.port();
  std::thread idle([&] {
    // Opens a keep-alive connection and waits for the server to close it.
    server.client().raw("GET /api/nope HTTP/1.1\r\nHost: x\r\n\r\n");
  });
  // The pause gives the idle connection time to be accepted and served before stop() runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  idle.join();
  // After stop() nothing listens on the port, so a fresh client fails to connect and throws.
  EXPECT_THROW(testing::Client(port).request("GET", "/api/nope"), std::exception);
  // The log still holds the http.request entry of the served request, so stopping did not lose it.
  EXPECT_NE(server.log_text().find("http.request"), std::string::npos);
}

}  // namespace
}  // namespace skivra::server::http
