#pragma once
// An in-process skivra-server on an ephemeral loopback port with a fresh
// data directory, a clock the test moves, and the log captured; plus a small
// blocking HTTP client.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.hpp"
#include "service.hpp"

namespace skivra::server::testing {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  unsigned status = 0;
  Headers headers;
  std::string body;

  Json json() const;  // the body parsed; null when it is not JSON
  int code() const;   // envelope code, -1 without one
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct RawReply {
  std::string bytes;
  bool closed_by_server = false;  // false: we gave up after the silence
};

class Client {
 public:
  explicit Client(std::uint16_t port) : port_(port) {}
  Reply request(std::string_view method, std::string_view target, std::string_view body = {},
                const Headers& headers = {}) const;
  Reply post(std::string_view target, const Json& body, const Headers& headers = {}) const;
  Reply put(std::string_view target, const Json& body, const Headers& headers = {}) const;
  Reply get(std::string_view target, const Headers& headers = {}) const;
  // Sends `bytes` as they are and returns everything the server answers
  // until it closes the connection or a second passes in silence.
  std::string raw(std::string_view bytes) const;
  // The same with a chosen silence and whether the server closed first.
  RawReply exchange(std::string_view bytes,
                    std::chrono::milliseconds silence = std::chrono::seconds(1)) const;

 private:
  std::uint16_t port_;
};

Headers bearer(std::string_view token);

// The path and query of an absolute address, as a request line names them.
std::string target_of(std::string_view url);
// The value of `name` in the query of `url`, percent-decoded.
std::optional<std::string> url_param(std::string_view url, std::string_view name);
// The value of the hidden form field "request" on a consent page.
std::string consent_request_id(std::string_view html);
// application/x-www-form-urlencoded body.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

class TestServer {
 public:
  struct Config {
    bool local = true;
    std::size_t max_body = 64 * 1024;
    std::vector<std::string> cors_origins;
    std::optional<int> trial_days;
    std::optional<http::Handler> site;
    std::size_t max_connections = Options{}.max_connections;
    AnalyticsLimits analytics;
    std::vector<AreaSetup> areas;         // e.g. file import, outside the core library
    StreamEndpointFactory speech_stream;  // /v1/listen, when a test needs it
    std::int64_t media_min_free_bytes = 0;
  };

  // A server without --local.
  static Config remote() {
    Config config;
    config.local = false;
    return config;
  }

  TestServer() : TestServer(Config{}) {}
  explicit TestServer(Config config);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return service_->port(); }
  const Client& client() const { return client_; }
  const std::filesystem::path& data_dir() const { return dir_; }
  void advance(std::int64_t seconds) { clock_ms_ += seconds * 1000; }
  std::int64_t now() const { return clock_ms_ / 1000; }
  std::string log_text() const;
  void stop() { service_->stop(); }

  // The code of the latest mail to `email`, read from the dev mailbox.
  std::string mailed_code(std::string_view email) const;
  // Signs in through the e-mail code path and returns the session token.
  std::string sign_in(std::string_view email) const;

  // The consent page's answer (a 303 with Location) after approving as
  // `email`; `query` is the authorization request's query string.
  Reply approve_consent(std::string_view query, std::string_view email,
                        std::string_view name = "") const;
  // The authorization code of an approved consent for `redirect_uri`.
  std::string consent_code(std::string_view redirect_uri, std::string_view email,
                           std::string_view code_challenge = "") const;

 private:
  std::filesystem::path dir_;
  std::atomic<std::int64_t> clock_ms_;
  mutable std::mutex log_mutex_;
  std::string log_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<Service> service_;
  Client client_{0};
};

}  // namespace skivra::server::testing
