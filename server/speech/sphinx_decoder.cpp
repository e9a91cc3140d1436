/*
 * Wraps one PocketSphinx decoder and a pool that lends such decoders out. open checks the three
 * model files, builds the library configuration and starts the decoder. The constructor stores the
 * decoder's starting cepstral mean so reset_normalisation can restore it later. start, process and
 * end drive one utterance, and words turns the best path into Words with times and confidences;
 * decode runs these in order. DecoderPool gives out Leases, reusing an idle decoder or loading a
 * new one, and each Lease's destructor returns its decoder to the pool.
 */
#include "speech/sphinx_decoder.hpp"

#include <err.h>
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>

#include <algorithm>
#include <type_traits>

namespace skivra::server::speech {
namespace {

constexpr const char* kModelFailed = "the speech model could not be loaded from ";
constexpr const char* kDecoderFailed = "the speech decoder failed";
// One feature frame is 10 ms, so a word on frames 50 to 79 at offset 1000 spans 1500 to 1800 ms.
constexpr std::int64_t kMsPerFrame = 10;
// The header keeps the library's feature type out of sight; it is a float
// in this build of the library.
static_assert(std::is_same_v<mfcc_t, float>);

// The library logs every step to standard error unless told not to.
void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

// "<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]" and the like.
bool is_filler(std::string_view word) {
  // An empty word and any word starting with '<', '[' or '+' is dropped from the output.
  return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "read(2)" is the dictionary's second pronunciation of "read".
std::string without_alternate(std::string_view word) {
  // Keeps the text before the first '('; a word without one is returned whole.
  const auto bracket = word.find('(');
  return std::string(bracket == std::string_view::npos ? word : word.substr(0, bracket));
}

}  // namespace

base::Result<std::unique_ptr<SphinxDecoder>> SphinxDecoder::open(const std::filesystem::path& model,
                                                                 Normalisation normalisation) {
  silence_library_log();
  const std::string hmm = (model / "en-us").string();
  const std::string lm = (model / "en-us.lm.bin").string();
  const std::string dict = (model / "cmudict-en-us.dict").string();
  // Checking first turns a missing file into an error that names the model folder.
  for (const auto& file : {hmm, lm, dict}) {
    if (!std::filesystem::exists(file)) return std::unexpected(kModelFailed + model.string());
  }
  // running maps to the library's "live" mean and whole_utterance to "batch". Keeping silence
  // means no frames are removed, so frame numbers stay tied to audio time.
  const char* cmn = normalisation == Normalisation::running ? "live" : "batch";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), "-cmn", cmn, "-remove_silence", "no",
                                 "-samprate", "16000", nullptr);
  if (config == nullptr) return std::unexpected(kModelFailed + model.string());
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (decoder == nullptr) return std::unexpected(kModelFailed + model.string());
  return std::unique_ptr<SphinxDecoder>(new SphinxDecoder(decoder));
}

SphinxDecoder::SphinxDecoder(ps_decoder_t* decoder) : decoder_(decoder) {
  // Without a normaliser, initial_mean_ stays empty and reset_normalisation does nothing.
  cmn_t* normaliser = ps_get_feat(decoder_)->cmn_struct;
  if (normaliser == nullptr) return;
  initial_mean_.resize(static_cast<std::size_t>(normaliser->veclen));
  cmn_live_get(normaliser, initial_mean_.data());
}

SphinxDecoder::~SphinxDecoder() { ps_free(decoder_); }

void SphinxDecoder::reset_normalisation() {
  cmn_t* normaliser = ps_get_feat(decoder_)->cmn_struct;
  if (normaliser != nullptr && !initial_mean_.empty())
    cmn_live_set(normaliser, initial_mean_.data());
}

base::Status SphinxDecoder::start() {
  // Times count from the start of the stream: a new stream for every
  // utterance keeps them relative to it.
  if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0) {
    return std::unexpected(kDecoderFailed);
  }
  return {};
}

// Empty input skips the library and succeeds. whole_utterance tells the library this call holds
// the entire utterance.
base::Status SphinxDecoder::process(std::span<const std::int16_t> pcm, bool whole_utterance) {
  if (pcm.empty()) return {};
  if (ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, whole_utterance ? TRUE : FALSE) < 0) {
    return std::unexpected(kDecoderFailed);
  }
  return {};
}

base::Status SphinxDecoder::end() {
  if (ps_end_utt(decoder_) < 0) return std::unexpected(kDecoderFailed);
  return {};
}

std::vector<Word> SphinxDecoder::words(std::int64_t offset_ms) {
  std::vector<Word> words;
  logmath_t* logmath = ps_get_logmath(decoder_);
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg != nullptr; seg = ps_seg_next(seg)) {
    const char* text = ps_seg_word(seg);
    if (text == nullptr || is_filler(text)) continue;
    int first = 0;
    int last = 0;
    ps_seg_frames(seg, &first, &last);
    int32 acoustic = 0;
    int32 language = 0;
    int32 backoff = 0;
    // The segment probability is a log value in the library's logmath base; logmath_exp makes it
    // linear, and the clamp keeps the confidence within 0 to 1.
    const double posterior = logmath_exp(logmath, ps_seg_prob(seg, &acoustic, &language, &backoff));
    words.push_back({.text = without_alternate(text),
                     .start_ms = offset_ms + first * kMsPerFrame,
                     .end_ms = offset_ms + (last + 1) * kMsPerFrame,
                     .confidence = static_cast<float>(std::clamp(posterior, 0.0, 1.0))});
  }
  return words;
}

base::Result<std::vector<Word>> SphinxDecoder::decode(std::span<const std::int16_t> pcm,
                                                      std::int64_t offset_ms) {
  if (auto started = start(); !started) return std::unexpected(started.error());
  // end runs even if processing failed, so the decoder is not left inside an open utterance; a
  // processing error is still reported first.
  const auto processed = process(pcm, true);
  const auto ended = end();
  if (!processed) return std::unexpected(processed.error());
  if (!ended) return std::unexpected(ended.error());
  return words(offset_ms);
}

DecoderPool::Lease::~Lease() {
  // A moved-from Lease holds no decoder and gives nothing back.
  if (decoder_) pool_->give_back(std::move(decoder_));
}

DecoderPool::DecoderPool(std::filesystem::path model, Normalisation normalisation, std::size_t keep)
    : model_(std::move(model)), normalisation_(normalisation), keep_(keep) {}

// shared_from_this requires the pool to be owned by a shared_ptr. Each Lease keeps the pool alive
// until its decoder is returned.
base::Result<DecoderPool::Lease> DecoderPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      // A reused decoder starts from the model's mean rather than the previous stream's.
      decoder->reset_normalisation();
      return Lease(shared_from_this(), std::move(decoder));
    }
  }
  // Loading takes a while: done outside the lock.
  auto decoder = SphinxDecoder::open(model_, normalisation_);
  if (!decoder) return std::unexpected(decoder.error());
  return Lease(shared_from_this(), std::move(*decoder));
}

void DecoderPool::give_back(std::unique_ptr<SphinxDecoder> decoder) {
  std::lock_guard lock(mutex_);
  // Once keep_ decoders are idle, the returned one is dropped and destroyed here; with keep 0
  // every decoder is freed on return.
  if (idle_.size() < keep_) idle_.push_back(std::move(decoder));
}

}  // namespace skivra::server::speech
