/*
 * Prepares the media side of the server from Options: a folder store under data_dir, the upload
 * key and the configured speech engines. It then registers the transcription job and the import
 * routes with them. open_media builds everything before any route is added, so a failure leaves
 * the router and services untouched. add_import chains the two steps and passes on the first
 * error.
 */
#include "import/import_area.hpp"

#include "api/import/import_routes.hpp"
#include "crypto/key_file.hpp"
#include "import/transcription_job.hpp"
#include "speech/configured_engines.hpp"

namespace skivra::server::import {
namespace {

constexpr std::size_t kUploadKeyBytes = 32;

}  // namespace

std::expected<MediaSetup, std::string> open_media(const Options& options) {
  auto media = store::FolderMediaStore::open(
      options.data_dir / "media", static_cast<std::uint64_t>(options.media_min_free_bytes));
  if (!media) return std::unexpected(media.error());
  // A configured key file is only read. Otherwise data_dir/upload.key is read, or created with 32
  // bytes when it does not exist.
  auto secret = options.upload_key_file ? crypto::read_key_file(*options.upload_key_file)
                                        : crypto::read_or_make_key_file(
                                              options.data_dir / "upload.key", kUploadKeyBytes);
  if (!secret) return std::unexpected(secret.error());
  auto engines = speech::configured_engines(options);
  if (!engines) return std::unexpected(engines.error());
  // The engines are put in a shared_ptr to const so the transcription job registered later can
  // hold them.
  return MediaSetup{.media = std::move(*media),
                    .upload_secret = std::move(*secret),
                    .max_upload_bytes = options.max_upload_bytes,
                    .engines = std::make_shared<const speech::Engines>(std::move(*engines))};
}

// Expects a MediaSetup from a successful open_media. The same store goes to the transcription job
// and to the routes, and the secret and size limit go only to the routes.
void add_import_routes(const MediaSetup& media, http::Router& router, api::Services& services) {
  add_transcription_job(services, media.media, media.engines);
  api::import::add_routes(router, services,
                          api::import::ImportSettings{.media = media.media,
                                                      .upload_secret = media.upload_secret,
                                                      .max_upload_bytes = media.max_upload_bytes});
}

std::expected<void, std::string> add_import(const Options& options, http::Router& router,
                                            api::Services& services) {
  auto media = open_media(options);
  if (!media) return std::unexpected(media.error());
  add_import_routes(*media, router, services);
  return {};
}

}  // namespace skivra::server::import
