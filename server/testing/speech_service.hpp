#pragma once
// A stand-in for a hosted, OpenAI-compatible transcription service on an
// ephemeral loopback port: it takes the multipart uploads apart, keeps them
// for the test to inspect and answers each with what the test says.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/loopback_server.hpp"

namespace skivra::server::testing {

// One upload as the stand-in took it apart.
struct Received {
  std::string target;
  std::optional<std::string> authorization;
  std::multimap<std::string, std::string> fields;  // form fields except the file
  std::string file_type;
  std::string file;  // the uploaded WAV
};

struct Answer {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// Samples of a plain 44-byte-header 16-bit WAV whose data size matches the
// file, else 0.
std::size_t wav_samples(const std::string& wav);

// The service's verbose_json for an upload: one word per second of audio,
// "w0", "w1", … from 0.1 s to 0.6 s into each second.
Answer words_per_second(const Received& received);

// One connection at a time, each request answered by `answer`.
class StandIn {
 public:
  explicit StandIn(std::function<Answer(const Received&)> answer);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::uint16_t port() const { return server_.port(); }
  std::string url() const { return server_.url(); }
  std::vector<Received> received() const;

 private:
  void answer_one(boost::asio::ip::tcp::socket& socket);

  std::function<Answer(const Received&)> answer_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace skivra::server::testing
