#pragma once
// The speech WebSocket at /v1/listen: a client streams PCM and gets
// provisional and finished words back while it speaks. Sockets live on the
// HTTP server's I/O threads; recognition runs on a pool of its own, each
// stream's work in order on a strand of that pool, so a busy stream never
// holds an I/O thread and streams take turns on the recognizers.
//
// Bounds: a message larger than max_message_bytes closes the stream; audio
// taken but not yet recognised beyond max_pending_audio_bytes pauses reading
// (the client's sends then wait in TCP); a client that does not read its
// results is dropped once max_outgoing messages wait for it; at most
// max_streams streams are open, further upgrades get 503.

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "api/listen/tokens.hpp"
#include "http/router.hpp"
#include "log.hpp"
#include "speech/engine.hpp"

namespace skivra::server::api::listen {

inline constexpr const char* kListenPath = "/v1/listen";
inline constexpr const char* kTooManyStreams = "too many live streams; try again shortly";
inline constexpr const char* kNotAnUpgrade = "this address takes WebSocket connections only";

struct ListenSettings {
  // Without audio or KeepAlive this long, the stream is closed.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(10);
  std::size_t max_message_bytes = 256 * 1024;
  std::size_t max_pending_audio_bytes = 1024 * 1024;
  std::size_t max_outgoing = 256;
  std::size_t max_streams = 16;
  unsigned recognizers = 0;  // threads; 0: one per core
  // A close handshake the client does not answer within this is cut short.
  std::chrono::milliseconds close_grace = std::chrono::seconds(3);
};

class Stream;

// The streaming engine for a language, or the reason there is none. Called
// on a recognizer thread, so it may load models.
using EngineSource = std::function<base::Result<std::shared_ptr<speech::StreamingEngine>>(
    std::string_view language)>;

class ListenService {
 public:
  // Must outlive the HTTP server whose router it is added to.
  ListenService(EngineSource engines, Tokens& tokens, ListenSettings settings, Logger& log);
  ~ListenService();
  ListenService(const ListenService&) = delete;
  ListenService& operator=(const ListenService&) = delete;

  void add_routes(http::Router& router);
  // Asks every open stream to close (going away) and takes no new ones.
  void close_streams();
  // close_streams(), then waits for the recognizers. Safe to call twice.
  void stop();
  std::size_t open_streams() const;
  // Audio taken from clients and not yet recognised, all streams together.
  std::size_t queued_audio_bytes() const;

 private:
  friend class Stream;
  struct Slot;

  std::variant<http::Response, http::Takeover> decide(const http::Request& request);
  std::shared_ptr<Slot> reserve_slot();
  void forget(std::uint64_t id);

  const EngineSource engines_;
  Tokens& tokens_;
  const ListenSettings settings_;
  Logger& log_;
  boost::asio::thread_pool recognizers_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::weak_ptr<Stream>> streams_;  // guarded by mutex_
  std::size_t reserved_ = 0;                                // guarded by mutex_
  std::uint64_t next_id_ = 1;                               // guarded by mutex_
  bool closing_ = false;                                    // guarded by mutex_
  bool stopped_ = false;                                    // guarded by mutex_
};

}  // namespace skivra::server::api::listen
