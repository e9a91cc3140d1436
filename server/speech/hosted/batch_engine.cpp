/*
 * Adapts the hosted client to the batch interface and accepts any language.
 */
#include "speech/hosted/batch_engine.hpp"

#include "speech/languages.hpp"

namespace skivra::server::speech::hosted {

bool HostedBatchEngine::supports(std::string_view /*language*/) const { return true; }

base::Result<std::vector<Word>> HostedBatchEngine::recognize(std::span<const std::int16_t> pcm,
                                                             const RecognitionOptions& options,
                                                             const Progress& progress) {
  std::string language = language_key(options.language);
  // After language_key maps the caller's value, "auto" is cleared, so no language goes out and the
  // service detects it.
  if (language == "auto") language.clear();
  // Progress goes straight from 0 to 100 with nothing between, and 100 is reported only when
  // transcription succeeded.
  if (progress) progress(0);
  auto words = engine_.transcribe(pcm, language);
  if (words && progress) progress(100);
  return words;
}

}  // namespace skivra::server::speech::hosted
