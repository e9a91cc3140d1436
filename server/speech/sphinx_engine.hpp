#pragma once
// The built-in English engine over PocketSphinx. Batch work cuts the audio
// at pauses (plan_pieces) and decodes the pieces on as many workers as the
// machine has cores, one decoder each; apart from the caller's samples it
// holds one float per 10 ms and the words. A stream decodes while audio
// arrives, reports provisional words about every half second of new audio
// and ends an utterance at a pause.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "speech/engine.hpp"
#include "speech/sphinx_decoder.hpp"
#include "speech/voice_activity.hpp"

namespace skivra::server::speech {

struct StreamSettings {
  std::size_t provisional_every_samples = kSampleRate / 2;
  // Quiet this long after speech ends the utterance.
  std::size_t end_pause_samples = kSampleRate / 2;
  // Audio kept from before the detector noticed speech, for soft onsets.
  std::size_t lead_in_samples = 300 * 16;
  std::size_t max_utterance_samples = 30 * kSampleRate;
};

struct SphinxSettings {
  std::filesystem::path model = kDebianEnglishModel;
  unsigned workers = 0;  // 0: one per core
  PieceLimits pieces;
  StreamSettings stream;
};

// What a batch run did, besides its words.
struct BatchRun {
  std::vector<Word> words;
  std::size_t pieces = 0;
  unsigned workers = 0;
};

class SphinxEngine final : public BatchEngine, public StreamingEngine {
 public:
  // Loads one decoder to check the model.
  static base::Result<std::shared_ptr<SphinxEngine>> create(SphinxSettings settings = {});

  // English: "en", "en-…" and "auto".
  bool supports(std::string_view language) const override;
  base::Result<std::vector<Word>> recognize(std::span<const std::int16_t> pcm,
                                            const RecognitionOptions& options,
                                            const Progress& progress) override;
  base::Result<std::unique_ptr<StreamingSession>> open(const RecognitionOptions& options) override;

  // recognize() with the figures of the run.
  base::Result<BatchRun> run(std::span<const std::int16_t> pcm, const Progress& progress);

 private:
  explicit SphinxEngine(SphinxSettings settings);

  const SphinxSettings settings_;
  const unsigned workers_;
  const std::shared_ptr<DecoderPool> batch_decoders_;
  const std::shared_ptr<DecoderPool> stream_decoders_;
};

}  // namespace skivra::server::speech
