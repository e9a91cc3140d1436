#pragma once

#include "lib/bridge/commands.hpp"
#include "lib/files/export_saver.hpp"

namespace skivra::files {

// open_external_url and save_export_file. The save replies only after the
// user has answered the dialog, so it is registered as a deferred reply; the
// event loop keeps running meanwhile.
void register_file_commands(bridge::CommandRouter& router, shell::Opener& opener,
                            ExportSaver& saver);

}  // namespace skivra::files
