/*
 * Runs one speech WebSocket from handshake to close. start() accepts on the socket's executor, and
 * on_accept() posts open_engine() to this stream's recognizer strand before the first read. Each
 * binary message is copied and posted as a recognise() job, and its bytes are counted in
 * pending_audio_bytes_ until that job starts. Reading pauses at the configured limit and resumes
 * when hand_back() delivers results. Results and the final close go through the outgoing_ queue
 * one write at a time. close_with() ends politely, and drop() tears the socket down and makes the
 * other paths stop.
 */
#include "api/listen/stream.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <ctime>

#include "crypto/secrets.hpp"

namespace skivra::server::api::listen {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// Only the handshake is timed by the socket; idleness is judged by the idle_ timer that touch()
// arms.
constexpr std::chrono::seconds kHandshakeTimeout{10};
constexpr std::size_t kRequestIdBytes = 16;
// The protocol lets a close frame carry at most 123 bytes of reason.
constexpr std::size_t kLongestCloseReason = 123;

// Gives the stream's creation time as an ISO-8601 UTC timestamp to the second, which finalize()
// reports in the metadata message.
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// When the parameters were refused, presentation_ falls back to no punctuation, no diarization and
// one channel, so construction still succeeds and on_accept() sends the refusal. Each stream gets
// its own strand on the recognizer pool, so its jobs run one at a time and in posting order.
Stream::Stream(ListenService& service, std::unique_ptr<http::Upgraded> upgraded, StreamSetup setup,
               std::shared_ptr<void> slot)
    : service_(service),
      socket_(std::move(upgraded->stream)),
      handshake_(std::move(upgraded->message)),
      setup_(std::move(setup)),
      presentation_{.punctuate = setup_.params && setup_.params->punctuate,
                    .diarize = setup_.params && setup_.params->diarize,
                    .channels = setup_.params ? setup_.params->channels : 1},
      slot_(std::move(slot)),
      idle_(socket_.get_executor()),
      recognizer_(asio::make_strand(service.recognizers_.get_executor())),
      request_id_(crypto::random_token(kRequestIdBytes)),
      created_(utc_now()) {}

void Stream::start() {
  // All socket state is touched only on the socket's executor; the lambda's shared pointer keeps
  // the stream alive until the accept completes.
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->socket_.set_option(websocket::stream_base::timeout{
        .handshake_timeout = kHandshakeTimeout,
        .idle_timeout = websocket::stream_base::none(),
        .keep_alive_pings = false,
    });
    // The handshake reply echoes the subprotocol the client authenticated with.
    self->socket_.set_option(websocket::stream_base::decorator(
        [protocol = self->setup_.subprotocol](websocket::response_type& response) {
          response.set(beast::http::field::sec_websocket_protocol, protocol);
        }));
    // A larger message fails the read, and on_read() then drops the stream.
    self->socket_.read_message_max(self->service_.settings_.max_message_bytes);
    self->socket_.async_accept(self->handshake_,
                               [self](beast::error_code ec) { self->on_accept(ec); });
  });
}

void Stream::close_soon() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->close_with(websocket::close_code::going_away, kServerStopping);
  });
}

void Stream::on_accept(beast::error_code ec) {
  // A failed handshake leaves no WebSocket to send a close frame on.
  if (ec) return drop();
  accepted_ = true;
  // accepted_ is set first so that close_with() sends the parameter error as a close reason
  // instead of dropping.
  if (!setup_.params) return close_with(websocket::close_code::policy_error, setup_.params.error());
  touch();
  // Posted before any read, so the recognizer strand opens the engine before it handles any audio.
  recognition([](Stream& stream) { stream.open_engine(); });
  read();
}

void Stream::read() {
  // This keeps at most one async_read outstanding. It also stops reading after CloseStream, a
  // queued close or a drop.
  if (reading_ || no_more_input_ || gone_) return;
  reading_ = true;
  socket_.async_read(
      in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void Stream::on_read(beast::error_code ec) {
  reading_ = false;
  // Closed by the client, an oversized message (answered with a close
  // frame by the socket itself) or cut by drop().
  if (ec) return drop();
  if (socket_.got_text()) {
    take_control();
  } else {
    take_audio();
  }
  // The buffer is emptied for the next message, so take_audio() must copy the bytes it keeps.
  in_.consume(in_.size());
  // Backpressure: the read loop stops here, and resume_reading() restarts it once recognition has
  // drained below the limit.
  if (pending_audio_bytes_ >= service_.settings_.max_pending_audio_bytes) {
    paused_ = true;
    return;
  }
  read();
}

void Stream::take_audio() {
  // An empty binary message neither counts as activity nor reaches the engine.
  if (in_.size() == 0) return;
  touch();
  const auto data = in_.cdata();
  const auto* begin = static_cast<const std::byte*>(data.data());
  // The copy outlives in_ and is shared with the job running later on the recognizer strand.
  auto bytes = std::make_shared<const std::vector<std::byte>>(begin, begin + data.size());
  pending_audio_bytes_ += bytes->size();
  recognition([bytes](Stream& stream) {
    // The counter is atomic because the socket strand adds to it and the recognizer strand
    // subtracts from it.
    stream.pending_audio_bytes_ -= bytes->size();
    stream.recognise(*bytes);
  });
}

void Stream::take_control() {
  const auto data = in_.cdata();
  switch (parse_control(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
    case Control::keep_alive:
      return touch();
    case Control::finalize:
      touch();
      return recognition([](Stream& stream) { stream.finalize(false); });
    case Control::close_stream:
      // Further reads stop at once, and finalize(true) later sends the metadata and a normal
      // close.
      no_more_input_ = true;
      return recognition([](Stream& stream) { stream.finalize(true); });
    case Control::unknown:
      return;  // not ours to act on; the stream goes on
  }
}

void Stream::touch() {
  // Once a close is queued, the timer belongs to the close grace period and must not be re-armed.
  if (close_queued_ || gone_) return;
  idle_.expires_after(service_.settings_.idle_limit);
  idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // Re-arming through expires_after() or cancel() aborts the pending wait, and that wait then
    // ends with an error and does nothing.
    if (ec) return;
    // Reading waits for the recognizer, not for the client.
    if (self->paused_) return self->touch();
    self->close_with(websocket::close_code::policy_error, kIdleClose);
  });
}

void Stream::send(std::string text) {
  if (close_queued_ || gone_) return;
  // A client that does not read its results holds nothing of ours for long.
  if (outgoing_.size() >= service_.settings_.max_outgoing) return drop();
  outgoing_.push_back(Outgoing{std::move(text), std::nullopt});
  if (!writing_) write_next();
}

void Stream::send_all(std::vector<std::string> texts) {
  for (auto& text : texts) send(std::move(text));
}

void Stream::close_with(websocket::close_code code, std::string_view reason) {
  // Only the first close counts; later reasons are ignored.
  if (close_queued_ || gone_) return;
  // A close frame must not overlap the handshake's own reply; before the
  // handshake ends there is no stream to close politely.
  if (!accepted_) return drop();
  close_queued_ = true;
  no_more_input_ = true;
  websocket::close_reason close(code);
  // Example: a 200-byte reason is cut to its first 123 bytes.
  close.reason = std::string(reason.substr(0, kLongestCloseReason));
  // An entry with a close reason and no text tells write_next() to close instead of write.
  outgoing_.push_back(Outgoing{{}, std::move(close)});
  // The close waits behind the results already queued; a client that never
  // takes them or never answers the close is cut off.
  idle_.expires_after(service_.settings_.close_grace);
  idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // The wait is cancelled by drop(), so only an expired grace period cuts the connection.
    if (!ec) self->drop();
  });
  if (!writing_) write_next();
}

void Stream::write_next() {
  // writing_ goes false, so the next send() or close_with() restarts the chain.
  if (outgoing_.empty() || gone_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  auto& next = outgoing_.front();
  if (next.close) {
    // The outcome is ignored: the socket is finished either way, and anything still queued is
    // discarded.
    socket_.async_close(*next.close, [self = shared_from_this()](beast::error_code) {
      self->outgoing_.clear();
      self->writing_ = false;
      // The client's answering close ends the pending read; drop() only if
      // nothing reads any more.
      if (!self->reading_) self->drop();
    });
    return;
  }
  socket_.text(true);
  // The text lives in outgoing_.front() until the write completes. Pushing onto a std::deque keeps
  // references to existing elements valid.
  socket_.async_write(asio::buffer(next.text),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->drop();
                        self->outgoing_.pop_front();
                        self->write_next();
                      });
}

// Idempotent. Closing the TCP layer aborts any pending read or write, and their handlers then
// arrive with errors and call drop() again harmlessly.
void Stream::drop() {
  if (gone_) return;
  gone_ = true;
  no_more_input_ = true;
  // Cancelling the idle timer lets its handler run at once and release its reference to the
  // stream.
  idle_.cancel();
  beast::get_lowest_layer(socket_).close();
}

void Stream::resume_reading() {
  // Resumes only a paused stream, and only once the queued audio has fallen below the limit again.
  if (!paused_ || pending_audio_bytes_ >= service_.settings_.max_pending_audio_bytes) return;
  paused_ = false;
  read();
}

template <class Job>
void Stream::recognition(Job job) {
  // Jobs hold only a weak pointer, so they do not keep a finished stream alive; a job whose stream
  // is gone is skipped.
  asio::post(recognizer_, [weak = weak_from_this(), job = std::move(job)] {
    if (auto self = weak.lock()) job(*self);
  });
}

// Runs on the recognizer strand and moves the results to the socket's executor. It is also called
// with no texts, because each call lets a paused read resume.
void Stream::hand_back(std::vector<std::string> texts, bool then_close) {
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), texts = std::move(texts), then_close]() mutable {
               self->send_all(std::move(texts));
               // Used after finalize(true): the results and metadata are queued before the normal
               // close, so the client receives them first.
               if (then_close) return self->close_with(websocket::close_code::normal, "");
               self->resume_reading();
             });
}

void Stream::close_from_recognizer(websocket::close_code code, std::string reason) {
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), code, reason] { self->close_with(code, reason); });
}

// Resetting the engine makes later recognise() jobs return early and later finalize() calls skip
// the engine.
void Stream::fail(const std::string& error) {
  service_.log_.error("listen.recognition_failed", {{"error", error}});
  engine_.reset();
  close_from_recognizer(websocket::close_code::internal_error, kRecognitionFailed);
}

void Stream::open_engine() {
  const StreamParams& params = *setup_.params;
  // A language the engine lookup rejects, or a session that fails to open, closes the stream with
  // that error as the reason.
  auto engine = service_.engines_(params.language);
  base::Result<std::unique_ptr<speech::StreamingSession>> session =
      engine ? (*engine)->open({.language = params.language, .end_pause_ms = params.endpointing_ms})
             : std::unexpected(engine.error());
  if (!session) return close_from_recognizer(websocket::close_code::policy_error, session.error());
  engine_ = std::move(*session);
  // input_ is created only alongside engine_, and recognise() checks engine_ first, so input_ is
  // never empty when it is used.
  input_.emplace(params.sample_rate, params.channels);
}

// Counts engine samples, not client bytes: 24000 samples at 16 kHz give 1500 ms.
std::int64_t Stream::audio_ms() const { return fed_samples_ * 1000 / speech::kSampleRate; }

void Stream::recognise(const std::vector<std::byte>& bytes) {
  if (!engine_) return;
  const auto samples = input_->take(bytes);
  fed_samples_ += static_cast<std::int64_t>(samples.size());
  auto update = engine_->feed(samples);
  if (!update) {
    return fail(update.error());
  }
  std::vector<std::string> texts;
  // A finished result spans from the end of the previous finished result to the audio fed so far,
  // and the cursor then advances.
  if (!update->finished.empty()) {
    texts.push_back(results_message(
        update->finished, {.start_ms = final_cursor_ms_, .end_ms = audio_ms(), .is_final = true},
        presentation_));
    final_cursor_ms_ = audio_ms();
  }
  // Interim results are sent only when requested and non-empty; they start at the same cursor but
  // leave it unchanged.
  if (setup_.params->interim_results && update->provisional && !update->provisional->empty()) {
    texts.push_back(results_message(
        *update->provisional, {.start_ms = final_cursor_ms_, .end_ms = audio_ms()}, presentation_));
  }
  hand_back(std::move(texts), false);
}

void Stream::finalize(bool closing) {
  std::vector<std::string> texts;
  // Without an engine (opening failed, or fail() ran) no final words are sent, but a closing
  // stream still gets its metadata.
  if (engine_) {
    auto words = engine_->finalize();
    if (!words) {
      return fail(words.error());
    }
    texts.push_back(results_message(*words,
                                    {.start_ms = final_cursor_ms_,
                                     .end_ms = audio_ms(),
                                     .is_final = true,
                                     .from_finalize = true},
                                    presentation_));
    final_cursor_ms_ = audio_ms();
  }
  if (closing) {
    texts.push_back(metadata_message({.request_id = request_id_,
                                      .created = created_,
                                      .audio_ms = audio_ms(),
                                      .channels = presentation_.channels}));
    // The engine is closed only after its last words have been turned into messages.
    if (engine_) engine_->close();
  }
  hand_back(std::move(texts), closing);
}

}  // namespace skivra::server::api::listen
