/*
 * Opens the media once and hands the same store and speech engines to the import routes, the
 * recording transcription job and the live routes; if opening fails, its error is returned before
 * any route or job is added.
 */
#include "live/live_area.hpp"

#include "api/live/live_routes.hpp"
#include "import/import_area.hpp"
#include "live/recording_job.hpp"

namespace skivra::server::live {

std::expected<void, std::string> add_import_and_live(const Options& options, http::Router& router,
                                                     api::Services& services) {
  auto media = import::open_media(options);
  if (!media) return std::unexpected(media.error());
  import::add_import_routes(*media, router, services);
  add_recording_job(services, media->media, media->engines);
  // Live uploads use import's signing secret and byte cap, read from the same opened media.
  api::live::add_routes(router, services,
                        api::live::LiveSettings{.media = media->media,
                                                .upload_secret = media->upload_secret,
                                                .max_upload_bytes = media->max_upload_bytes});
  return {};
}

}  // namespace skivra::server::live
