/*
 * Builds the server's recognition engines from its options. When a service address is set, the
 * hosted batch engine is added first; the built-in engine is always added after it. One built-in
 * instance fills both the batch and the streaming lists. If any engine fails to be created, the
 * whole set fails.
 */
#include "speech/configured_engines.hpp"

#include "speech/hosted/batch_engine.hpp"
#include "speech/sphinx_engine.hpp"

namespace skivra::server::speech {

base::Result<Engines> configured_engines(const Options& options) {
  Engines engines;
  if (options.speech_url) {
    auto hosted = hosted::HostedEngine::create({.url = *options.speech_url,
                                                .model = options.speech_model,
                                                .key_file = options.speech_key_file});
    if (!hosted) return std::unexpected(hosted.error());
    engines.add_batch(std::make_shared<hosted::HostedBatchEngine>(std::move(*hosted)));
  }
  auto built_in = SphinxEngine::create();
  if (!built_in) return std::unexpected(built_in.error());
  engines.add_batch(*built_in);
  engines.add_streaming(*built_in);
  return engines;
}

}  // namespace skivra::server::speech
