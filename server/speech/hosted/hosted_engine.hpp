#pragma once
// Recognition by a hosted, OpenAI-compatible transcription service
// (POST …/v1/audio/transcriptions with verbose_json and word times), for
// batch work and for languages the built-in engine lacks. Safe to use from
// several threads at once: each call makes its own connections.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "http/url.hpp"
#include "speech/words.hpp"

namespace skivra::server::speech::hosted {

struct HostedSettings {
  // The service's address; "/v1/audio/transcriptions" is added unless the
  // path already ends in it (a path ending in "/v1" gets the rest).
  std::string url;
  std::string model;
  std::optional<std::filesystem::path> key_file;
  std::chrono::milliseconds timeout = std::chrono::minutes(5);  // per piece
  // Ten minutes of 16 kHz 16-bit WAV is 19.2 MB, under the usual 25 MB
  // upload limit.
  std::chrono::milliseconds max_piece = std::chrono::minutes(10);
};

class HostedEngine {
 public:
  // Reads the key file (which must be private to this user).
  static base::Result<HostedEngine> create(const HostedSettings& settings);

  // Words of 16 kHz mono `pcm16k` with times from its start. `language` may
  // be empty for the service to detect; the language it reports goes to
  // `detected_language` when given.
  base::Result<std::vector<Word>> transcribe(std::span<const std::int16_t> pcm16k,
                                             std::string_view language,
                                             std::string* detected_language = nullptr) const;

 private:
  HostedEngine() = default;

  http::Url endpoint_;
  std::string model_;
  std::string key_;
  std::chrono::milliseconds timeout_{};
  std::size_t max_piece_samples_ = 0;
};

}  // namespace skivra::server::speech::hosted
