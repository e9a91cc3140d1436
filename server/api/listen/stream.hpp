#pragma once
// One speech WebSocket. Socket work (handshake, reads, the outgoing queue,
// the idle timer) runs on the connection's strand; recognition (PCM
// conversion, the engine session, result messages) runs on a strand of the
// recognizer pool and hands its messages back. Recognition jobs hold the
// stream weakly: once the socket is gone, queued audio is skipped.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/listen/listen_service.hpp"
#include "api/listen/messages.hpp"
#include "api/listen/params.hpp"
#include "api/listen/pcm_input.hpp"
#include "http/upgrade.hpp"

namespace skivra::server::api::listen {

inline constexpr const char* kIdleClose = "no audio or KeepAlive received in time";
inline constexpr const char* kServerStopping = "the server is shutting down";
inline constexpr const char* kRecognitionFailed = "speech recognition failed";

struct StreamSetup {
  base::Result<StreamParams> params;
  std::string subprotocol;  // echoed in the handshake: "token" or "bearer"
  Grant grant;
  std::uint64_t id = 0;
};

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(ListenService& service, std::unique_ptr<http::Upgraded> upgraded, StreamSetup setup,
         std::shared_ptr<void> slot);
  void start();
  // Closes with "going away"; from any thread.
  void close_soon();
  std::size_t queued_audio_bytes() const { return pending_audio_bytes_; }

 private:
  using Socket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  struct Outgoing {
    std::string text;
    std::optional<boost::beast::websocket::close_reason> close;
  };

  // On the socket's strand.
  void on_accept(boost::beast::error_code ec);
  void read();
  void on_read(boost::beast::error_code ec);
  void take_audio();
  void take_control();
  void touch();
  void send(std::string text);
  void send_all(std::vector<std::string> texts);
  void close_with(boost::beast::websocket::close_code code, std::string_view reason);
  void write_next();
  void drop();
  void resume_reading();

  // On the recognizer strand.
  void open_engine();
  void recognise(const std::vector<std::byte>& bytes);
  void finalize(bool closing);
  std::int64_t audio_ms() const;
  void hand_back(std::vector<std::string> texts, bool then_close);
  void close_from_recognizer(boost::beast::websocket::close_code code, std::string reason);
  void fail(const std::string& error);
  template <class Job>
  void recognition(Job job);

  ListenService& service_;
  Socket socket_;
  boost::beast::http::request<boost::beast::http::string_body> handshake_;
  const StreamSetup setup_;
  const Presentation presentation_;
  std::shared_ptr<void> slot_;  // this stream's place under the cap
  boost::asio::steady_timer idle_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> recognizer_;
  const std::string request_id_;
  const std::string created_;

  // Socket side.
  boost::beast::flat_buffer in_;
  std::deque<Outgoing> outgoing_;
  bool accepted_ = false;  // the handshake's reply has gone out
  bool reading_ = false;
  bool paused_ = false;         // reading waits for the recognizer to catch up
  bool no_more_input_ = false;  // CloseStream came, or the stream is closing
  bool writing_ = false;
  bool close_queued_ = false;
  bool gone_ = false;
  std::atomic<std::size_t> pending_audio_bytes_{0};

  // Recognizer side.
  std::unique_ptr<speech::StreamingSession> engine_;
  std::optional<PcmInput> input_;
  std::int64_t fed_samples_ = 0;
  std::int64_t final_cursor_ms_ = 0;  // where the audio of the next finished result starts
};

}  // namespace skivra::server::api::listen
