#pragma once
// What every job that transcribes a stored recording does: decode and
// recognise the media under its key (progress reported to the job, stopping
// when the job is stopped), then write the sentences as the meeting's
// transcript with the measured length and mark it transcribed. Imports and
// finished live recordings both go through here.

#include <string_view>

#include "api/services.hpp"
#include "speech/transcribe.hpp"
#include "store/media_store.hpp"
#include "store/meetings.hpp"

namespace skivra::server::import {

base::Result<speech::Transcript> transcribe_media(const store::MediaStore& media,
                                                  std::string_view media_key,
                                                  const speech::TranscribeRequest& request,
                                                  const speech::Engines& engines,
                                                  jobs::Context& context);

base::Status store_transcript(store::Meetings& meetings, const store::Caller& owner,
                              std::string_view meeting_token, const speech::Transcript& transcript,
                              std::int64_t now);

}  // namespace skivra::server::import
