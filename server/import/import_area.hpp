#pragma once
// File import put together for a running server: the media folder under the
// data folder, the upload signing key, the speech engines of the options,
// the routes and the transcription job.

#include <expected>
#include <memory>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "options.hpp"
#include "speech/engine.hpp"
#include "store/media_store.hpp"

namespace skivra::server::import {

// What every area that takes uploaded recordings shares: one media folder
// (so that its free-space reservations cover every upload), one signing
// key, and the engines that transcribe the stored files.
struct MediaSetup {
  std::shared_ptr<store::MediaStore> media;
  std::string upload_secret;
  std::int64_t max_upload_bytes = 0;
  std::shared_ptr<const speech::Engines> engines;
};

std::expected<MediaSetup, std::string> open_media(const Options& options);

// The import calls and the transcription job over `media`.
void add_import_routes(const MediaSetup& media, http::Router& router, api::Services& services);

// Both of the above: the area setup of a server with import alone.
std::expected<void, std::string> add_import(const Options& options, http::Router& router,
                                            api::Services& services);

}  // namespace skivra::server::import
