#include "speech/transcribe.hpp"

#include <algorithm>
#include <mutex>

#include "speech/sentences.hpp"

namespace skivra::server::speech {
namespace {

constexpr int kDecodeDone = 10;
constexpr int kRecognitionDone = 90;

// Engines report from their worker threads; the caller sees one call at a
// time and never a step back.
class ProgressScale {
 public:
  explicit ProgressScale(const Progress& progress) : progress_(progress) {}

  void report(int percent) {
    if (!progress_) return;
    std::lock_guard lock(mutex_);
    if (percent <= last_) return;
    last_ = percent;
    progress_(percent);
  }
  // Maps an engine's 0–100 onto [from, to].
  Progress part(int from, int to) {
    return [this, from, to](int percent) {
      report(from + (to - from) * std::clamp(percent, 0, 100) / 100);
    };
  }

 private:
  const Progress& progress_;
  std::mutex mutex_;
  int last_ = -1;
};

// Sentence spans cut where the voice changes inside them, so a sentence that
// two people share is judged in parts.
std::vector<speakers::TimeSpan> voice_spans(std::span<const std::int16_t> pcm,
                                            const std::vector<Sentence>& sentences) {
  std::vector<speakers::TimeSpan> spans;
  for (const Sentence& sentence : sentences) {
    std::int64_t start = sentence.start_ms;
    for (std::int64_t change : speakers::find_voice_changes(pcm, {start, sentence.end_ms})) {
      spans.push_back({start, change});
      start = change;
    }
    spans.push_back({start, sentence.end_ms});
  }
  return spans;
}

// One speaker per word of all sentences, in order: that of the span holding
// the word's middle.
std::vector<int> word_speakers(const std::vector<Sentence>& sentences,
                               const std::vector<speakers::TimeSpan>& spans,
                               const std::vector<int>& span_speakers) {
  std::vector<int> speakers;
  std::size_t span = 0;
  for (const Sentence& sentence : sentences) {
    for (const Word& word : sentence.words) {
      const std::int64_t middle = (word.start_ms + word.end_ms) / 2;
      while (span + 1 < spans.size() && spans[span].end_ms <= middle) ++span;
      speakers.push_back(span_speakers[span]);
    }
  }
  return speakers;
}

base::Result<std::vector<Sentence>> with_speakers(std::span<const std::int16_t> pcm,
                                                  std::vector<Sentence> sentences,
                                                  speakers::SpeakerRequest request) {
  if (sentences.empty()) return sentences;
  const auto spans = voice_spans(pcm, sentences);
  auto span_speakers = speakers::assign_speakers(pcm, spans, request);
  if (!span_speakers) return std::unexpected(span_speakers.error());
  return speakers::label_sentences(sentences, word_speakers(sentences, spans, *span_speakers));
}

}  // namespace

base::Result<Transcript> transcribe_file(const std::filesystem::path& file,
                                         const TranscribeRequest& request, const Engines& engines,
                                         const Progress& progress) {
  // Refused before decoding, so a language the server lacks fails at once.
  auto engine = engines.batch_for(request.language);
  if (!engine) return std::unexpected(engine.error());

  ProgressScale scale(progress);
  scale.report(0);
  std::vector<std::int16_t> pcm;
  auto info = media::decode(file, [&](std::span<const std::int16_t> piece) -> base::Status {
    pcm.insert(pcm.end(), piece.begin(), piece.end());
    return {};
  });
  if (!info) return std::unexpected(info.error());
  scale.report(kDecodeDone);

  auto words = (*engine)->recognize(pcm, {.language = request.language},
                                    scale.part(kDecodeDone, kRecognitionDone));
  if (!words) return std::unexpected(words.error());
  scale.report(kRecognitionDone);

  std::vector<Sentence> sentences = make_sentences(*words);
  if (request.speakers) {
    auto labelled = with_speakers(pcm, std::move(sentences), *request.speakers);
    if (!labelled) return std::unexpected(labelled.error());
    sentences = std::move(*labelled);
  }
  scale.report(100);
  return Transcript{.sentences = std::move(sentences),
                    .language = request.language,
                    .duration_ms = info->duration_ms,
                    .media = std::move(*info)};
}

}  // namespace skivra::server::speech
