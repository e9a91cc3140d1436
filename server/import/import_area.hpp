#pragma once
// File import put together for a running server: the media folder under the
// data folder, the upload signing key, the speech engines of the options,
// the routes and the transcription job.

#include <expected>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "options.hpp"

namespace skivra::server::import {

std::expected<void, std::string> add_import(const Options& options, http::Router& router,
                                            api::Services& services);

}  // namespace skivra::server::import
