#pragma once
// The meeting page's calls: the record with its transcript and results,
// the title, sharing, speaker names, transcript corrections, and the
// recording itself for the player.

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/engine.hpp"
#include "api/services.hpp"
#include "http/router.hpp"
#include "store/media_store.hpp"

namespace skivra::server::api::meeting {

struct MeetingSettings {
  // The engine the analysis job uses; it also writes titles on request.
  std::shared_ptr<const analysis::Engine> engine;
  // Where recordings and imported files are kept.
  std::shared_ptr<const store::MediaStore> media;
  // Signs the playback addresses handed to the page's player.
  std::string playback_secret;
};

void add_routes(http::Router& router, Services& services, MeetingSettings settings);

}  // namespace skivra::server::api::meeting
