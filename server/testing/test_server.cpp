/*
 * Runs a complete server inside the test process and talks to it over loopback HTTP. TestServer
 * turns its Config into Options and Hooks, starts the Service on an ephemeral port in a fresh
 * private folder, serves the time from an atomic clock that tests move forward, and collects log
 * lines under a mutex. Client opens a new connection for each request, either through Beast's
 * HTTP/1.1 layer or as raw bytes with a silence timeout. The sign-in and consent helpers chain
 * several requests the way a browser would.
 */
#include "testing/test_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <random>

#include "crypto/secrets.hpp"
#include "http/message.hpp"

namespace skivra::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// 2026-06-15T12:00:00Z: a fixed start so periods and expiries are predictable.
constexpr std::int64_t kStartMs = 1781524800000;

std::filesystem::path fresh_directory() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto dir = base / ("skivra-server-test-" + std::to_string(random()));
    // create_directory returns false when the random name already exists, so the loop simply tries
    // another name.
    if (std::filesystem::create_directory(dir)) {
      // The server refuses a data folder that others may write to.
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      return dir;
    }
  }
}

}  // namespace

Json Reply::json() const {
  // With exceptions off, invalid JSON yields a discarded value, which is turned into a null Json.
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

int Reply::code() const {
  const Json parsed = json();
  // A "code" that is a string or a float also counts as absent, e.g. {"code":"0"} gives -1.
  if (!parsed.is_object() || !parsed.contains("code") || !parsed["code"].is_number_integer()) {
    return -1;
  }
  return parsed["code"].get<int>();
}

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Names are compared case-insensitively and the first match wins; header_count sees the
    // duplicates this skips.
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t Reply::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [&](const auto& field) { return beast::iequals(field.first, name); }));
}

Reply Client::request(std::string_view method, std::string_view target, std::string_view body,
                      const Headers& headers) const {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(method), target, 11);
  request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
  for (const auto& [name, value] : headers) {
    // Any Host the caller passes replaces the default; all other headers are inserted, so repeated
    // names are sent repeatedly.
    if (beast::iequals(name, "Host")) {
      request.set(bhttp::field::host, value);  // replaces the default one
    } else {
      request.insert(name, value);
    }
  }
  request.body() = std::string(body);
  request.prepare_payload();
  bhttp::write(stream, request);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // The body is capped at 64 MiB; a larger response fails the read.
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(method == "HEAD");  // the headers announce a body that does not follow
  bhttp::read(stream, buffer, parser);
  auto response = parser.release();
  Reply reply;
  reply.status = response.result_int();
  for (const auto& field : response) {
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  reply.body = std::move(response.body());
  beast::error_code ec;
  // The error code is ignored because the server may already have closed the connection.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return reply;
}

Reply Client::post(std::string_view target, const Json& body, const Headers& headers) const {
  Headers all = headers;
  all.emplace_back("Content-Type", "application/json");
  return request("POST", target, body.dump(), all);
}

Reply Client::put(std::string_view target, const Json& body, const Headers& headers) const {
  Headers all = headers;
  all.emplace_back("Content-Type", "application/json");
  return request("PUT", target, body.dump(), all);
}

Reply Client::get(std::string_view target, const Headers& headers) const {
  return request("GET", target, {}, headers);
}

std::string Client::raw(std::string_view bytes) const { return exchange(bytes).bytes; }

// A single io_context drives the write, the reads and a silence timer, and every handler captures
// these locals by reference.
RawReply Client::exchange(std::string_view bytes, std::chrono::milliseconds silence_limit) const {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  std::string sent(bytes);
  RawReply reply{.bytes = {}, .closed_by_server = true};
  std::string& received = reply.bytes;
  std::array<char, 4096> chunk{};
  asio::steady_timer silence(ioc);
  // Each round restarts the timer and then reads. expires_after cancels the previous wait, whose
  // handler sees an error and returns, so only a full silence with no data fires the timer.
  std::function<void()> read_more = [&] {
    silence.expires_after(silence_limit);
    silence.async_wait([&](beast::error_code ec) {
      if (ec) return;
      // When the timer fires it closes the socket; the pending read then fails, which ends the
      // loop, and the reply is marked as not closed by the server.
      reply.closed_by_server = false;
      socket.close();
    });
    socket.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
      received.append(chunk.data(), n);
      // A read error such as end of stream means the server closed first; cancelling the timer
      // leaves closed_by_server true. Bytes are appended before this check, so data arriving with
      // the error is kept.
      if (ec) {
        silence.cancel();
        return;
      }
      read_more();
    });
  };
  asio::async_write(socket, asio::buffer(sent), [](beast::error_code, std::size_t) {});
  read_more();
  // The whole exchange is capped at 30 s, whatever the silence limit.
  ioc.run_for(std::chrono::seconds(30));
  return reply;
}

Headers bearer(std::string_view token) {
  return {{"Authorization", "Bearer " + std::string(token)}};
}

std::string target_of(std::string_view url) {
  const auto scheme = url.find("://");
  return std::string(url.substr(url.find('/', scheme + 3)));
}

std::optional<std::string> url_param(std::string_view url, std::string_view name) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  // Only the part after the first '?' is searched, and the first matching key wins.
  for (auto& [key, value] : http::parse_query(url.substr(question + 1))) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string consent_request_id(std::string_view html) {
  constexpr std::string_view kField = "name=\"request\" value=\"";
  const auto at = html.find(kField);
  // The field must appear exactly as name="request" followed by value=", or the result is empty.
  if (at == std::string_view::npos) return {};
  const auto start = at + kField.size();
  // The value runs to the next double quote, or to the end of the page if none follows.
  return std::string(html.substr(start, html.find('"', start) - start));
}

std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    // Names and values are both percent-encoded and joined as name=value pairs separated by '&'.
    out += http::percent_encode(name) + "=" + http::percent_encode(value);
  }
  return out;
}

TestServer::TestServer(Config config) : dir_(fresh_directory()), clock_ms_(kStartMs) {
  // The logger captures this, so it must not outlive the server; each line is stored with a
  // newline under log_mutex_.
  logger_ = std::make_unique<Logger>([this](std::string_view line) {
    std::lock_guard lock(log_mutex_);
    log_.append(line);
    log_.push_back('\n');
  });
  Options options;
  options.host = "127.0.0.1";
  // Port 0 asks for an ephemeral port, which is read back from the service for the client below.
  options.port = 0;
  options.local = config.local;
  options.data_dir = dir_;
  options.max_body = config.max_body;
  options.cors_origins = config.cors_origins;
  options.trial_days = config.trial_days;
  options.max_connections = config.max_connections;
  options.analytics = config.analytics;
  options.media_min_free_bytes = config.media_min_free_bytes;
  Hooks hooks;
  hooks.areas = std::move(config.areas);
  hooks.speech_stream = std::move(config.speech_stream);
  hooks.clock_ms = [this] { return clock_ms_.load(); };
  hooks.log = logger_.get();
  hooks.password_cost = crypto::PasswordCost::minimum();
  hooks.site = std::move(config.site);
  auto service = Service::start(options, std::move(hooks));
  if (!service) {
    ADD_FAILURE() << "server did not start: " << service.error();
    // Abort rather than continue, because port(), stop() and the destructor all dereference
    // service_ without checking it.
    std::abort();
  }
  service_ = std::move(*service);
  client_ = Client(service_->port());
}

TestServer::~TestServer() {
  // The service is stopped and destroyed before the folder is removed, so no files stay open; the
  // error_code overload keeps the destructor from throwing.
  service_->stop();
  service_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TestServer::log_text() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

std::string TestServer::mailed_code(std::string_view email) const {
  // The address goes into the query unencoded.
  const Reply reply = client_.get("/dev/mailbox?email=" + std::string(email));
  EXPECT_EQ(reply.status, 200u) << reply.body;
  const Json json = reply.json();
  // An unexpected body gives an empty code.
  if (!json.is_object() || !json["data"].is_object()) return {};
  return json["data"]["code"].get<std::string>();
}

std::string TestServer::sign_in(std::string_view email) const {
  // Requests a code for the address and then signs in with the code read back from the dev
  // mailbox; EXPECT failures are recorded, but the steps still run.
  EXPECT_EQ(client_.post("/api/auth/get-code", {{"email", email}}).code(), 0);
  const Reply reply =
      client_.post("/api/auth/sign-in-with-code", {{"email", email}, {"code", mailed_code(email)}});
  EXPECT_EQ(reply.code(), 0) << reply.body;
  const Json json = reply.json();
  if (!json.is_object() || !json["data"].is_object()) return {};
  return json["data"]["access_token"].get<std::string>();
}

Reply TestServer::approve_consent(std::string_view query, std::string_view email,
                                  std::string_view name) const {
  // The consent page has to be fetched first, because its hidden request id is what the approving
  // POST refers to.
  const Reply page = client_.get("/o/oauth2/v2/auth?" + std::string(query));
  EXPECT_EQ(page.status, 200u) << page.body;
  return client_.request("POST", "/o/oauth2/v2/auth",
                         form({{"request", consent_request_id(page.body)},
                               {"decision", "approve"},
                               {"email", email},
                               {"name", name}}),
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
}

std::string TestServer::consent_code(std::string_view redirect_uri, std::string_view email,
                                     std::string_view code_challenge) const {
  std::string query = form({{"client_id", "test-client"},
                            {"redirect_uri", redirect_uri},
                            {"response_type", "code"},
                            {"scope", "openid email profile"},
                            {"state", "st"}});
  // PKCE parameters with method S256 are added only when a challenge is given.
  if (!code_challenge.empty()) {
    query += "&" + form({{"code_challenge", code_challenge}, {"code_challenge_method", "S256"}});
  }
  const Reply answer = approve_consent(query, email);
  EXPECT_EQ(answer.status, 303u) << answer.body;
  // The code comes from the Location header of the 303; a missing header or parameter gives an
  // empty string.
  return url_param(answer.header("Location").value_or(""), "code").value_or("");
}

}  // namespace skivra::server::testing
