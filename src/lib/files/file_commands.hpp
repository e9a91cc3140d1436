// The files feature: external links and export saving.
#pragma once

#include "lib/app/module.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/files/export_saver.hpp"

namespace skivra::files {

// open_external_url and save_export_file. The save replies only after the
// user has answered the dialog, so it is registered as a deferred reply; the
// event loop keeps running meanwhile.
void register_file_commands(bridge::CommandRouter& router, shell::Opener& opener,
                            ExportSaver& saver);

// The file commands as one module, with the saver they share.
class FilesModule final : public app::Module {
 public:
  FilesModule(shell::Opener& opener, shell::SaveDialog& dialog) : opener_(opener), saver_(dialog) {}
  void register_commands(bridge::CommandRouter& router) override {
    register_file_commands(router, opener_, saver_);
  }

 private:
  shell::Opener& opener_;
  ExportSaver saver_;
};

}  // namespace skivra::files
