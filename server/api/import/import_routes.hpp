#pragma once
// File import: "/api/audio/upload/pre-sign" hands out a signed address, the
// storage route takes the file there as it streams in, "/api/audio/upload/
// confirm" measures it, "/api/trade/create" orders the transcription of
// several files against the workspace's allowance, and "/api/audio/
// batch-status" reports how the ordered files are doing.

#include <cstdint>
#include <memory>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "store/media_store.hpp"

namespace skivra::server::api::import {

// The job kind that transcribes one ordered file; payload
// {"upload": <id>, "meeting": "<token>"}.
inline constexpr std::string_view kTranscriptionJob = "transcription";

struct ImportSettings {
  std::shared_ptr<store::MediaStore> media;
  std::string upload_secret;  // signs upload addresses
  std::int64_t upload_ttl_seconds = 3600;
  std::int64_t max_upload_bytes = 0;
};

void add_routes(http::Router& router, Services& services, ImportSettings settings);

namespace text {
inline constexpr std::string_view kBadFileName = "Invalid file name";
inline constexpr std::string_view kBadContentType = "Invalid content type";
inline constexpr std::string_view kBadSize = "Invalid file size";
inline constexpr std::string_view kTooLarge = "The file is larger than this server accepts";
inline constexpr std::string_view kUnknownFile = "Unknown file";
inline constexpr std::string_view kNotUploaded = "The file has not been uploaded";
inline constexpr std::string_view kNotReady = "A file is not uploaded and confirmed yet";
inline constexpr std::string_view kBadTokens = "\"tokens\" must be a list of 1 to 50 file tokens";
inline constexpr std::string_view kBadLanguage = "Unsupported language";
inline constexpr std::string_view kBadSpeakers = "\"speaker_recognition\" must be 0 to 10";
inline constexpr std::string_view kTypeMismatch =
    "The Content-Type is not the one the upload address was made for";
inline constexpr std::string_view kSizeMismatch =
    "The body is not the size the upload address was made for";
inline constexpr std::string_view kNoSpace = "The server has no room for this file now";
inline constexpr std::string_view kLengthRequired = "The upload needs a Content-Length";
}  // namespace text

}  // namespace skivra::server::api::import
