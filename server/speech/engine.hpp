#pragma once
// The one interface every recognition engine offers, in two shapes: a batch
// engine turns a whole recording into words; a streaming session takes the
// audio as it arrives and answers provisional words (may still change) and
// finished words (never change again). Engines picks the engine for a
// language, so callers never test what an engine can do themselves.
//
// Audio is always 16 kHz mono signed 16-bit samples.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "speech/words.hpp"

namespace skivra::server::speech {

inline constexpr int kSampleRate = 16000;

// Percent done, 0 … 100, never decreasing; called from any thread, one call
// at a time. May be empty.
using Progress = std::function<void(int percent)>;

struct RecognitionOptions {
  // As the caller gave it: "auto", "en", "en-US", "zh-CN", … (see languages.hpp).
  std::string language = "auto";
  // Streams only: quiet this long ends an utterance; the engine's own
  // default when absent.
  std::optional<std::int64_t> end_pause_ms = std::nullopt;
};

class BatchEngine {
 public:
  virtual ~BatchEngine() = default;
  // `language` is a value as RecognitionOptions holds it.
  virtual bool supports(std::string_view language) const = 0;
  // Words in time order, times from the start of `pcm`.
  virtual base::Result<std::vector<Word>> recognize(std::span<const std::int16_t> pcm,
                                                    const RecognitionOptions& options,
                                                    const Progress& progress) = 0;
};

struct StreamUpdate {
  // Words that became final during this call, in time order.
  std::vector<Word> finished;
  // Set when the provisional words of the open utterance changed: all of
  // them, replacing the previous ones (empty when the utterance ended).
  std::optional<std::vector<Word>> provisional;
};

// One live stream. Not thread-safe: one caller at a time. Times count from
// the first sample fed.
class StreamingSession {
 public:
  virtual ~StreamingSession() = default;
  virtual base::Result<StreamUpdate> feed(std::span<const std::int16_t> pcm) = 0;
  // Ends the open utterance, if any, and answers its words as finished. The
  // session goes on taking audio afterwards.
  virtual base::Result<std::vector<Word>> finalize() = 0;
  // Releases the engine's resources; later calls fail. Safe to call twice.
  virtual void close() = 0;
};

class StreamingEngine {
 public:
  virtual ~StreamingEngine() = default;
  virtual bool supports(std::string_view language) const = 0;
  virtual base::Result<std::unique_ptr<StreamingSession>> open(
      const RecognitionOptions& options) = 0;
};

// The engines this server is configured with, in order of preference.
class Engines {
 public:
  void add_batch(std::shared_ptr<BatchEngine> engine);
  void add_streaming(std::shared_ptr<StreamingEngine> engine);

  // The first engine that can do `language`, else "<Language> is not
  // available on this server".
  base::Result<std::shared_ptr<BatchEngine>> batch_for(std::string_view language) const;
  base::Result<std::shared_ptr<StreamingEngine>> streaming_for(std::string_view language) const;

 private:
  std::vector<std::shared_ptr<BatchEngine>> batch_;
  std::vector<std::shared_ptr<StreamingEngine>> streaming_;
};

}  // namespace skivra::server::speech
