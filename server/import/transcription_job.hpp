#pragma once
// The job that turns one ordered file into its meeting's transcript: decode,
// recognise with the engine for the asked language, tell speakers apart when
// asked, write the sentences, mark the meeting transcribed, charge the order
// and queue the analysis. A failure on the last attempt marks the file
// failed with its reason and releases the order's hold: nothing is charged,
// and the media stays so the file can be ordered again.

#include <memory>

#include "api/services.hpp"
#include "speech/engine.hpp"
#include "store/media_store.hpp"

namespace skivra::server::import {

// Queued when a transcript is written; payload {"meeting": "<token>"}.
inline constexpr std::string_view kAnalysisJob = "analysis";

void add_transcription_job(api::Services& services, std::shared_ptr<store::MediaStore> media,
                           std::shared_ptr<const speech::Engines> engines);

}  // namespace skivra::server::import
