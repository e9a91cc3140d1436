#pragma once
// The built-in engine's live stream: audio goes to the decoder as it
// arrives once the detector hears speech; a pause ends the utterance.

#include <memory>

#include "speech/engine.hpp"
#include "speech/sphinx_decoder.hpp"

namespace skivra::server::speech {

struct StreamSettings;

std::unique_ptr<StreamingSession> open_sphinx_stream(DecoderPool::Lease decoder,
                                                     const StreamSettings& settings);

}  // namespace skivra::server::speech
