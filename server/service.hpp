#pragma once
// skivra-server put together: database, stores, routes, HTTP listener.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secrets.hpp"
#include "http/router.hpp"
#include "log.hpp"
#include "options.hpp"

namespace skivra::server {

namespace api {
struct Services;
}
namespace analysis {
class Engine;
}

// Adds an area that lives outside the core library (its routes and job
// kinds), given the options of this run.
using AreaSetup =
    std::function<std::expected<void, std::string>(const Options&, http::Router&, api::Services&)>;

namespace store {
class Database;
}

// An endpoint that keeps connections of its own after an upgrade (the
// speech WebSocket). Its streams are closed before the HTTP server stops,
// and it is stopped after the server.
class StreamEndpoint {
 public:
  virtual ~StreamEndpoint() = default;
  virtual void close_streams() = 0;
  virtual void stop() = 0;
};

struct EndpointContext {
  http::Router& router;
  store::Database& database;
  Logger& log;
  std::function<std::int64_t()> clock_ms;
};

// Adds a streaming endpoint's routes; set by the executable, which links
// what the endpoint needs (the speech engines).
using StreamEndpointFactory =
    std::function<std::expected<std::unique_ptr<StreamEndpoint>, std::string>(EndpointContext)>;

// The meeting analysis engine for these options; set by the executable,
// which links the language-model client.
using AnalysisEngineFactory =
    std::function<std::expected<std::shared_ptr<const analysis::Engine>, std::string>(
        const Options&)>;

// What tests and benchmarks replace.
struct Hooks {
  std::function<std::int64_t()> clock_ms;  // epoch milliseconds; the system clock when empty
  Logger* log = nullptr;                   // standard error when null
  crypto::PasswordCost password_cost = crypto::PasswordCost::interactive();
  std::optional<http::Handler> site;      // answers paths outside the API
  std::vector<AreaSetup> areas;           // file import, which needs the speech engines
  StreamEndpointFactory speech_stream;    // /v1/listen; absent when empty
  AnalysisEngineFactory analysis_engine;  // the local engine when empty
};

class Service {
 public:
  static std::expected<std::unique_ptr<Service>, std::string> start(const Options& options,
                                                                    Hooks hooks = {});
  virtual ~Service() = default;
  virtual std::uint16_t port() const = 0;
  // Finishes requests in progress, then closes everything. Safe to call twice.
  virtual void stop() = 0;
};

}  // namespace skivra::server
