/*
 * Runs PocketSphinx recognition for English, either over a whole recording or as a live stream. A
 * batch run splits the samples with plan_pieces, and up to workers_ threads then pull piece
 * indices from a shared counter, each decoding with its own decoder from batch_decoders_.
 * ProgressMeter turns finished samples into rising percents, and FirstError keeps the first
 * failure, which stops the other workers. Words are gathered per piece and joined in piece order
 * after every thread has finished. open() leases a decoder from the separate stream pool and
 * passes it to open_sphinx_stream with that session's pause setting.
 */
#include "speech/sphinx_engine.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "speech/languages.hpp"
#include "speech/sphinx_stream.hpp"

namespace skivra::server::speech {
namespace {

// Reports whole percents of the samples decoded, in order, one call at a time.
class ProgressMeter {
 public:
  ProgressMeter(const Progress& progress, std::size_t total) : progress_(progress), total_(total) {
    report(0);
  }

  void add(std::size_t samples) {
    std::lock_guard lock(mutex_);
    done_ += samples;
    // Percent is floored, so with total 160000 and done 48000 it is 30; an empty plan (total 0)
    // counts as 100.
    const int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
    // Only increases are passed on, so the callback never sees a repeat or a step back when
    // workers finish out of order.
    if (percent > reported_) report(percent);
  }

 private:
  void report(int percent) {
    reported_ = percent;
    if (progress_) progress_(percent);
  }

  const Progress& progress_;
  const std::size_t total_;
  std::mutex mutex_;
  std::size_t done_ = 0;
  int reported_ = -1;
};

// The first failure of any worker; the others stop at their next piece.
class FirstError {
 public:
  void set(std::string error) {
    std::lock_guard lock(mutex_);
    if (!failed_) error_ = std::move(error);
    failed_ = true;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_ = false;
  std::string error_;
};

}  // namespace

base::Result<std::shared_ptr<SphinxEngine>> SphinxEngine::create(SphinxSettings settings) {
  auto engine = std::shared_ptr<SphinxEngine>(new SphinxEngine(std::move(settings)));
  // A decoder is acquired only to prove the model loads; on failure its error is returned and no
  // engine is made.
  if (auto checked = engine->batch_decoders_->acquire(); !checked) {
    return std::unexpected(checked.error());
  }
  return engine;
}

// workers_ is settings_.workers or, when that is 0, the core count (at least 1); both pools are
// sized to it.
SphinxEngine::SphinxEngine(SphinxSettings settings)
    : settings_(std::move(settings)),
      workers_(settings_.workers != 0 ? settings_.workers
                                      : std::max(1U, std::thread::hardware_concurrency())),
      batch_decoders_(
          std::make_shared<DecoderPool>(settings_.model, Normalisation::whole_utterance, workers_)),
      stream_decoders_(
          std::make_shared<DecoderPool>(settings_.model, Normalisation::running, workers_)) {}

bool SphinxEngine::supports(std::string_view language) const {
  const std::string key = language_key(language);
  // Only the keys "en" and "auto" pass, so recognize and open refuse every other language.
  return key == "en" || key == "auto";
}

base::Result<std::vector<Word>> SphinxEngine::recognize(std::span<const std::int16_t> pcm,
                                                        const RecognitionOptions& options,
                                                        const Progress& progress) {
  if (!supports(options.language)) {
    return std::unexpected(unavailable_language_text(options.language));
  }
  auto done = run(pcm, progress);
  if (!done) return std::unexpected(done.error());
  return std::move(done->words);
}

base::Result<BatchRun> SphinxEngine::run(std::span<const std::int16_t> pcm,
                                         const Progress& progress) {
  const std::vector<Piece> pieces = plan_pieces(pcm, settings_.pieces);
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.end - piece.begin;
  ProgressMeter meter(progress, total);
  std::vector<std::vector<Word>> piece_words(pieces.size());
  std::atomic<std::size_t> next = 0;
  FirstError error;
  const auto work = [&] {
    auto decoder = batch_decoders_->acquire();
    if (!decoder) return error.set(decoder.error());
    // next++ is atomic, so each piece index goes to exactly one worker; a worker stops when
    // indices run out or another worker has failed.
    for (std::size_t i = next++; i < pieces.size() && !error.failed(); i = next++) {
      const Piece& piece = pieces[i];
      auto words = (*decoder)->decode(pcm.subspan(piece.begin, piece.end - piece.begin),
                                      static_cast<std::int64_t>(piece.begin) * 1000 / kSampleRate);
      if (!words) return error.set(words.error());
      // Stored by piece index rather than finishing order, which keeps the join below in time
      // order.
      piece_words[i] = std::move(*words);
      meter.add(piece.end - piece.begin);
    }
  };
  BatchRun result;
  result.pieces = pieces.size();
  // No more threads than pieces; with no pieces this is 0 and no worker runs.
  result.workers = static_cast<unsigned>(std::min<std::size_t>(workers_, pieces.size()));
  {
    // The jthreads join when this block ends, so error and piece_words are read only after every
    // worker is done.
    std::vector<std::jthread> helpers;
    // The calling thread is the last worker, so only workers - 1 helpers are started.
    for (unsigned i = 1; i < result.workers; ++i) helpers.emplace_back(work);
    if (result.workers > 0) work();
  }
  if (error.failed()) return std::unexpected(error.error());
  // With no pieces nothing has reported 100 yet; add(0) against a total of 0 yields 100.
  if (pieces.empty()) meter.add(0);
  // Pieces are disjoint and in time order, so their words are too.
  for (auto& words : piece_words) {
    result.words.insert(result.words.end(), std::make_move_iterator(words.begin()),
                        std::make_move_iterator(words.end()));
  }
  return result;
}

base::Result<std::unique_ptr<StreamingSession>> SphinxEngine::open(
    const RecognitionOptions& options) {
  if (!supports(options.language)) {
    return std::unexpected(unavailable_language_text(options.language));
  }
  auto decoder = stream_decoders_->acquire();
  if (!decoder) return std::unexpected(decoder.error());
  StreamSettings stream = settings_.stream;
  if (options.end_pause_ms) {
    // The client's pause is raised to at least 10 ms and then turned into samples: 700 ms gives
    // 11200 samples at 16 kHz, and 3 ms becomes 160 samples.
    stream.end_pause_samples =
        static_cast<std::size_t>(std::max<std::int64_t>(*options.end_pause_ms, 10)) * kSampleRate /
        1000;
  }
  return open_sphinx_stream(std::move(*decoder), stream);
}

}  // namespace skivra::server::speech
