#pragma once
// Live recording: "/api/live/session/start" makes the meeting and hands out
// where to stream captions (this server's /v1/listen, with a stream token
// bound to the meeting and its owner) and the plan's limits,
// "/api/live/persist" saves the transcript as it grows, "/api/live/upload/
// presign" gives a signed address for the whole recording, and
// "/api/live/session/finish" ends the recording, attaches the uploaded file
// and queues the work that makes the final transcript and the summary.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/listen/tokens.hpp"
#include "api/services.hpp"
#include "http/router.hpp"
#include "store/media_store.hpp"

namespace skivra::server::api::live {

// Transcribes a finished recording again from its file (speakers told
// apart), replacing the live transcript, then queues the analysis; payload
// {"meeting": "<token>"}.
inline constexpr std::string_view kRecordingTranscriptionJob = "recording_transcription";

struct LiveSettings {
  std::shared_ptr<store::MediaStore> media;
  std::string upload_secret;  // signs upload addresses
  std::int64_t upload_ttl_seconds = 3600;
  std::int64_t max_upload_bytes = 0;
  std::chrono::seconds stream_token_lifetime = listen::kTokenLifetime;
};

void add_routes(http::Router& router, Services& services, LiveSettings settings);

namespace text {
inline constexpr std::string_view kLimitReached =
    "This workspace has used all live recordings its plan allows this month";
inline constexpr std::string_view kFinished = "This recording has already finished";
inline constexpr std::string_view kNotLive = "This meeting was not recorded live";
inline constexpr std::string_view kWrongSession = "This is not the recording's live session";
inline constexpr std::string_view kUnknownUpload = "Unknown upload";
}  // namespace text

}  // namespace skivra::server::api::live
