#pragma once

#include <memory>

#include "api/services.hpp"
#include "export/scratch.hpp"
#include "http/router.hpp"

namespace skivra::server::api::exports {

struct ExportSettings {
  std::shared_ptr<const server::exports::ScratchFolder> scratch;
};

// GET "/api/audio/export": a meeting's transcript as a DOCX, PDF, SRT or TXT
// file, for whoever may open the meeting.
void add_routes(http::Router& router, Services& services, ExportSettings settings);

}  // namespace skivra::server::api::exports
