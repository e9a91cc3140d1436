#pragma once
// The job that makes a finished live recording's final transcript: the
// uploaded file is transcribed again as a whole, with speakers told apart,
// and replaces the captions saved while recording; then the analysis is
// queued. When the file cannot be transcribed (on the last attempt), or
// recognition finds no words where the captions had some, the live
// transcript stays and is analysed instead, so a finished recording always
// gets its summary.

#include <memory>

#include "api/services.hpp"
#include "speech/engine.hpp"
#include "store/media_store.hpp"

namespace skivra::server::live {

void add_recording_job(api::Services& services, std::shared_ptr<store::MediaStore> media,
                       std::shared_ptr<const speech::Engines> engines);

}  // namespace skivra::server::live
