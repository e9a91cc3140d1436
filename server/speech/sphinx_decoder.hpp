#pragma once
// One PocketSphinx decoder with its model loaded. Not thread-safe: a decoder
// belongs to one worker or one stream at a time; DecoderPool lends them out
// and keeps the loaded ones for the next caller.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "speech/words.hpp"

struct ps_decoder_s;

namespace skivra::server::speech {

// Debian's pocketsphinx-en-us: acoustic model folder "en-us", "en-us.lm.bin"
// and "cmudict-en-us.dict" side by side.
inline constexpr const char* kDebianEnglishModel = "/usr/share/pocketsphinx/model/en-us";

enum class Normalisation {
  whole_utterance,  // cepstral mean of the whole piece: best for batch, no partial results
  running,          // running mean: needed for partial results while audio arrives
};

class SphinxDecoder {
 public:
  static base::Result<std::unique_ptr<SphinxDecoder>> open(const std::filesystem::path& model,
                                                           Normalisation normalisation);
  ~SphinxDecoder();
  SphinxDecoder(const SphinxDecoder&) = delete;
  SphinxDecoder& operator=(const SphinxDecoder&) = delete;

  // Forgets the running cepstral mean learnt from earlier audio, so a
  // decoder lent to a new stream starts from the model's own mean instead of
  // the last speaker's room and microphone.
  void reset_normalisation();

  base::Status start();
  base::Status process(std::span<const std::int16_t> pcm, bool whole_utterance);
  base::Status end();
  // The best words so far (while open) or of the ended utterance, fillers
  // removed, times shifted by `offset_ms`.
  std::vector<Word> words(std::int64_t offset_ms);

  // Decodes `pcm` as one utterance.
  base::Result<std::vector<Word>> decode(std::span<const std::int16_t> pcm, std::int64_t offset_ms);

 private:
  explicit SphinxDecoder(ps_decoder_s* decoder);
  ps_decoder_s* decoder_;
  std::vector<float> initial_mean_;  // the cepstral mean right after loading
};

// Shared, so a lease outliving the engine that made the pool (a stream
// still open) can still give its decoder back.
class DecoderPool : public std::enable_shared_from_this<DecoderPool> {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<DecoderPool> pool, std::unique_ptr<SphinxDecoder> decoder)
        : pool_(std::move(pool)), decoder_(std::move(decoder)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SphinxDecoder& operator*() const { return *decoder_; }
    SphinxDecoder* operator->() const { return decoder_.get(); }

   private:
    std::shared_ptr<DecoderPool> pool_;
    std::unique_ptr<SphinxDecoder> decoder_;
  };

  // Keeps at most `keep` idle decoders.
  DecoderPool(std::filesystem::path model, Normalisation normalisation, std::size_t keep);

  base::Result<Lease> acquire();

 private:
  void give_back(std::unique_ptr<SphinxDecoder> decoder);

  const std::filesystem::path model_;
  const Normalisation normalisation_;
  const std::size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SphinxDecoder>> idle_;  // guarded by mutex_
};

}  // namespace skivra::server::speech
