/*
 * Turns a live stream of samples into utterances for one leased decoder. feed() cuts the input
 * into full frames of kFrameSamples and carries any remainder to the next call, and step() judges
 * each frame with the speech detector. While nobody speaks, recent audio is kept as a lead-in.
 * When speech starts, the decoder is started and given the lead-in, then every frame, until enough
 * quiet or the length limit ends the utterance with finished words. Times are in ms from the
 * stream's first sample, and after close() both feed() and finalize() fail.
 */
#include "speech/sphinx_stream.hpp"

#include <deque>
#include <optional>

#include "speech/sphinx_engine.hpp"
#include "speech/voice_activity.hpp"

namespace skivra::server::speech {
namespace {

constexpr const char* kStreamClosed = "the stream is closed";

std::int64_t samples_to_ms(std::size_t samples) {
  return static_cast<std::int64_t>(samples) * 1000 / kSampleRate;
}

class SphinxStream final : public StreamingSession {
 public:
  SphinxStream(DecoderPool::Lease decoder, const StreamSettings& settings)
      : decoder_(std::move(decoder)), settings_(settings) {}
  ~SphinxStream() override { close(); }

  base::Result<StreamUpdate> feed(std::span<const std::int16_t> pcm) override {
    if (!decoder_) return std::unexpected(kStreamClosed);
    StreamUpdate update;
    while (!pcm.empty()) {
      // With frames of 160 samples, 100 already held and 1600 arriving: 60 complete the frame,
      // nine more full frames follow, and the last 100 stay in frame_.
      const std::size_t take = std::min(kFrameSamples - frame_.size(), pcm.size());
      frame_.insert(frame_.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(take));
      pcm = pcm.subspan(take);
      if (frame_.size() < kFrameSamples) break;
      if (auto stepped = step(update); !stepped) return std::unexpected(stepped.error());
      frame_.clear();
    }
    return update;
  }

  base::Result<std::vector<Word>> finalize() override {
    if (!decoder_) return std::unexpected(kStreamClosed);
    // With no open utterance there is nothing to flush, so no words are returned.
    if (!in_utterance_) return std::vector<Word>{};
    // The partial last frame goes straight to the decoder without the speech check.
    if (auto processed = (*decoder_)->process(frame_, false); !processed) {
      return std::unexpected(processed.error());
    }
    fed_ += frame_.size();
    frame_.clear();
    return end_utterance();
  }

  void close() override {
    if (!decoder_) return;
    // The result of end() is ignored because the decoder is released anyway.
    if (in_utterance_) (void)(*decoder_)->end();
    decoder_.reset();
  }

 private:
  // One complete 10 ms frame in frame_.
  base::Status step(StreamUpdate& update) {
    const bool speech = detector_.is_speech(frame_level_db(frame_));
    if (!in_utterance_) {
      lead_in_.insert(lead_in_.end(), frame_.begin(), frame_.end());
      // Only the newest lead_in_samples are kept.
      if (lead_in_.size() > settings_.lead_in_samples) {
        lead_in_.erase(lead_in_.begin(),
                       lead_in_.begin() + static_cast<std::ptrdiff_t>(lead_in_.size() -
                                                                      settings_.lead_in_samples));
      }
      fed_ += frame_.size();
      // The speech frame is already in lead_in_, so begin_utterance decodes it along with the
      // audio before it.
      return speech ? begin_utterance() : base::Status{};
    }
    if (auto processed = (*decoder_)->process(frame_, false); !processed) return processed;
    fed_ += frame_.size();
    // Any speech frame resets the quiet run to zero.
    quiet_ = speech ? 0 : quiet_ + frame_.size();
    since_provisional_ += frame_.size();
    if (quiet_ >= settings_.end_pause_samples ||
        fed_ - utterance_start_ >= settings_.max_utterance_samples) {
      auto words = end_utterance();
      if (!words) return std::unexpected(words.error());
      update.finished.insert(update.finished.end(), words->begin(), words->end());
      // An engaged but empty provisional list replaces whatever words were last sent as
      // provisional.
      update.provisional = std::vector<Word>{};
      return {};
    }
    if (since_provisional_ >= settings_.provisional_every_samples) {
      since_provisional_ = 0;
      update.provisional = (*decoder_)->words(samples_to_ms(utterance_start_));
    }
    return {};
  }

  base::Status begin_utterance() {
    if (auto started = (*decoder_)->start(); !started) return started;
    in_utterance_ = true;
    // The start includes the lead-in: fed_ of 32000 with 4800 held gives sample 27200, which is
    // 1700 ms at 16 kHz.
    utterance_start_ = fed_ - lead_in_.size();
    quiet_ = 0;
    since_provisional_ = 0;
    // A deque is not contiguous, so the lead-in is copied into a vector first.
    const std::vector<std::int16_t> lead_in(lead_in_.begin(), lead_in_.end());
    lead_in_.clear();
    return (*decoder_)->process(lead_in, false);
  }

  base::Result<std::vector<Word>> end_utterance() {
    // Cleared first, so close() will not end the decoder a second time even if this end fails.
    in_utterance_ = false;
    if (auto ended = (*decoder_)->end(); !ended) return std::unexpected(ended.error());
    return (*decoder_)->words(samples_to_ms(utterance_start_));
  }

  std::optional<DecoderPool::Lease> decoder_;
  const StreamSettings settings_;
  SpeechDetector detector_;
  std::vector<std::int16_t> frame_;   // an incomplete frame
  std::deque<std::int16_t> lead_in_;  // recent audio while nobody speaks
  std::size_t fed_ = 0;               // samples taken in, all told
  bool in_utterance_ = false;
  std::size_t utterance_start_ = 0;  // sample where the open utterance began
  std::size_t quiet_ = 0;            // samples of quiet at its end
  std::size_t since_provisional_ = 0;
};

}  // namespace

std::unique_ptr<StreamingSession> open_sphinx_stream(DecoderPool::Lease decoder,
                                                     const StreamSettings& settings) {
  return std::make_unique<SphinxStream>(std::move(decoder), settings);
}

}  // namespace skivra::server::speech
