/*
 * Accepts /v1/listen upgrades and keeps count of the live streams. decide checks the token carried
 * in the subprotocol header, reserves a Slot under the cap, and returns a Takeover that builds the
 * Stream, records a weak pointer to it and starts it. A Slot is shared by the Takeover and its
 * Stream, and when the last holder drops it, forget frees the place. close_streams refuses new
 * streams and asks open ones to close; stop also halts and joins the recognizer pool.
 */
#include "api/listen/listen_service.hpp"

#include <algorithm>
#include <thread>

#include "api/listen/stream.hpp"
#include "http/envelope.hpp"
#include "http/upgrade.hpp"

namespace skivra::server::api::listen {
namespace {

constexpr std::string_view kRetryAfterSeconds = "1";

unsigned recognizer_threads(unsigned asked) {
  // hardware_concurrency may report 0, so the floor of 1 keeps at least one recognizer thread;
  // asking for 4 gives 4 whatever the core count.
  return asked != 0 ? asked : std::max(1U, std::thread::hardware_concurrency());
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // For " abc " first is 1 and last is 3, giving substr(1, 3) == "abc"; a blank or empty text
  // gives the empty view.
  return text.substr(first, last - first + 1);
}

struct Offered {
  std::string scheme;  // "token" or "bearer", as the client spelt it
  std::string token;
};

// Browsers cannot set headers on a WebSocket, so the token travels as the
// second subprotocol: "token, <token>" or "bearer, <token>".
std::optional<Offered> offered_token(const http::Request& request) {
  const auto header = request.header("Sec-WebSocket-Protocol");
  if (!header) return std::nullopt;
  // Only the first comma splits; a token holding a further comma is refused below, so "token, a,
  // b" offers nothing.
  const auto comma = header->find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto scheme = trimmed(header->substr(0, comma));
  const auto token = trimmed(header->substr(comma + 1));
  // The scheme is matched without regard to case but kept as the client spelt it, since it is
  // echoed back as the selected subprotocol.
  if (!http::iequals(scheme, "token") && !http::iequals(scheme, "bearer")) return std::nullopt;
  if (token.empty() || token.find(',') != std::string_view::npos) return std::nullopt;
  return Offered{std::string(scheme), std::string(token)};
}

}  // namespace

// A place under the stream cap, held from the upgrade decision until the
// stream is gone.
struct ListenService::Slot {
  ListenService& owner;
  std::uint64_t id;
  ~Slot() { owner.forget(id); }
};

ListenService::ListenService(EngineSource engines, Tokens& tokens, ListenSettings settings,
                             Logger& log)
    : engines_(std::move(engines)),
      tokens_(tokens),
      settings_(settings),
      log_(log),
      recognizers_(recognizer_threads(settings.recognizers)) {}

ListenService::~ListenService() { stop(); }

void ListenService::add_routes(http::Router& router) {
  router.add_upgrade(kListenPath, [this](const http::Request& request) { return decide(request); });
  router.add("GET", kListenPath, [](const http::Request&) {
    http::Response response = http::failure(426, kNotAnUpgrade);
    response.set_header("Upgrade", "websocket");
    return response;
  });
}

std::variant<http::Response, http::Takeover> ListenService::decide(const http::Request& request) {
  const auto offered = offered_token(request);
  // With no usable header the empty token goes to the check, which decides the refusal.
  auto grant = tokens_.check(offered ? offered->token : "");
  if (!grant) {
    const std::string& error = grant.error();
    // Only the three token errors are the client's fault: they give 401 with their text. Any other
    // error is logged and answered 500 with a generic text, so its details stay in the log.
    const bool refused = error == kTokenMissing || error == kTokenUnknown || error == kTokenExpired;
    if (!refused) log_.error("listen.token_check_failed", {{"error", error}});
    return http::failure(refused ? 401 : 500, refused ? error : "internal error");
  }
  // The token is checked before a place is reserved, so refused requests never count against the
  // cap.
  auto slot = reserve_slot();
  if (!slot) {
    http::Response response = http::failure(503, kTooManyStreams);
    response.set_header("Retry-After", std::string(kRetryAfterSeconds));
    return response;
  }
  // Parameters that do not parse do not refuse the upgrade; the log records whether they were
  // accepted.
  StreamSetup setup{.params = parse_stream_params(http::parse_query(request.query)),
                    .subprotocol = offered->scheme,
                    .grant = std::move(*grant),
                    .id = slot->id};
  log_.info("listen.open", {{"meeting", setup.grant.meeting_token},
                            {"user", setup.grant.user_id},
                            {"accepted", setup.params.has_value()}});
  // The setup is moved into a shared_ptr so the callback captures only a pointer and moves the
  // setup out once the upgrade completes.
  auto shared_setup = std::make_shared<StreamSetup>(std::move(setup));
  // The callback also holds the slot; if it is dropped without running, the slot's destructor
  // gives the place back.
  return http::Takeover([this, slot, shared_setup](std::unique_ptr<http::Upgraded> upgraded) {
    auto stream =
        std::make_shared<Stream>(*this, std::move(upgraded), std::move(*shared_setup), slot);
    {
      std::lock_guard lock(mutex_);
      // The map keeps only a weak pointer: the stream's lifetime is its own, and the Slot it holds
      // erases this entry when it goes.
      streams_[slot->id] = stream;
    }
    stream->start();
  });
}

std::shared_ptr<ListenService::Slot> ListenService::reserve_slot() {
  std::lock_guard lock(mutex_);
  // The cap counts reserved places, including upgrades not yet taken over, and after close_streams
  // every request is refused.
  if (closing_ || reserved_ >= settings_.max_streams) return nullptr;
  ++reserved_;
  // Ids start at 1 and only grow, so an entry erased by an old slot can never belong to a newer
  // stream.
  return std::shared_ptr<Slot>(new Slot{*this, next_id_++});
}

void ListenService::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  streams_.erase(id);
  // Called only from ~Slot, once per reserved place, so reserved_ cannot go below zero; erasing an
  // id that was never registered does nothing.
  --reserved_;
}

std::size_t ListenService::open_streams() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

std::size_t ListenService::queued_audio_bytes() const {
  std::size_t total = 0;
  std::lock_guard lock(mutex_);
  // A stream already destroyed whose Slot has not yet been forgotten is skipped.
  for (const auto& [id, weak] : streams_) {
    if (auto stream = weak.lock()) total += stream->queued_audio_bytes();
  }
  return total;
}

void ListenService::close_streams() {
  // Streams are gathered under the lock and asked to close after it is released, so no stream code
  // runs while mutex_ is held.
  std::vector<std::shared_ptr<Stream>> open;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [id, weak] : streams_) {
      if (auto stream = weak.lock()) open.push_back(std::move(stream));
    }
  }
  for (const auto& stream : open) stream->close_soon();
}

void ListenService::stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag makes a second stop, such as the one from the destructor, return at once.
    if (stopped_) return;
    stopped_ = true;
  }
  close_streams();
  // Audio still queued is not worth the wait: its streams are closing.
  recognizers_.stop();
  // join waits for the pool threads to finish and return.
  recognizers_.join();
}

}  // namespace skivra::server::api::listen
