/*
 * Keeps the configured engines in two lists, in the order they were added, and answers with the
 * first one whose supports() accepts a language, so the order of add calls is the order of
 * preference.
 */
#include "speech/engine.hpp"

#include <algorithm>

#include "speech/languages.hpp"

namespace skivra::server::speech {
namespace {

// A linear scan over either list: an empty list, or one with no engine for the language, gives the
// unavailable-language text for the value as the caller gave it.
template <class Engine>
base::Result<std::shared_ptr<Engine>> first_for(const std::vector<std::shared_ptr<Engine>>& engines,
                                                std::string_view language) {
  const auto found =
      std::ranges::find_if(engines, [&](const auto& engine) { return engine->supports(language); });
  if (found == engines.end()) return std::unexpected(unavailable_language_text(language));
  return *found;
}

}  // namespace

void Engines::add_batch(std::shared_ptr<BatchEngine> engine) {
  batch_.push_back(std::move(engine));
}

void Engines::add_streaming(std::shared_ptr<StreamingEngine> engine) {
  streaming_.push_back(std::move(engine));
}

base::Result<std::shared_ptr<BatchEngine>> Engines::batch_for(std::string_view language) const {
  return first_for(batch_, language);
}

base::Result<std::shared_ptr<StreamingEngine>> Engines::streaming_for(
    std::string_view language) const {
  return first_for(streaming_, language);
}

}  // namespace skivra::server::speech
