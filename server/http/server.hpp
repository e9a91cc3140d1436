#pragma once
// The HTTP listener: Beast on a small pool of I/O threads, one strand per
// connection, request limits, CORS, and a bounded worker pool for heavy
// handlers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "http/cors.hpp"
#include "http/router.hpp"

namespace skivra::server::http {

struct Limits {
  std::size_t max_body = 1024 * 1024;
  std::size_t max_header = 16 * 1024;
  std::chrono::seconds read_timeout{30};  // also the idle keep-alive time
};

struct AccessEntry {
  std::string method;
  std::string path;  // without the query: queries can carry codes
  unsigned status = 0;
  double milliseconds = 0;
};

struct ListenConfig {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  int io_threads = 2;
  int workers = 2;
  // Offloaded requests waiting or running per worker; beyond that they get
  // 503 with Retry-After, so a flood costs a refusal, not a growing queue.
  // One client address holds at most a quarter of these places.
  std::size_t queued_per_worker = 4;
  // Open client connections; at the cap the listener stops accepting until
  // one closes, and further clients wait in the kernel's backlog.
  std::size_t max_connections = 1024;
  // Responses produced while they are sent, each holding a thread of its
  // own while it runs; beyond that they get 503.
  int max_produced = 8;
  Limits limits;
};

class HttpServer {
 public:
  using AccessLog = std::function<void(const AccessEntry&)>;

  // Binds the address; serving begins with run(). `router` and `cors` must
  // outlive the server.
  static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const ListenConfig& config,
                                                                      const Router& router,
                                                                      const CorsPolicy& cors,
                                                                      AccessLog access_log);
  virtual ~HttpServer() = default;
  virtual std::uint16_t port() const = 0;
  virtual void run() = 0;
  // Stops accepting, answers offloaded work that has not started with 503,
  // finishes the requests in progress (at most `grace`, and a job already
  // running on a worker), closes idle connections and joins every thread.
  // Safe to call twice.
  virtual void stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) = 0;
};

}  // namespace skivra::server::http
