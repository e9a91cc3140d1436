/*
 * Binds the two commands to the router. The lambdas hold opener and saver by reference, so both
 * must outlive the router's use of them.
 */
#include "lib/files/file_commands.hpp"

#include "lib/files/external_links.hpp"

namespace skivra::files {

void register_file_commands(bridge::CommandRouter& router, shell::Opener& opener,
                            ExportSaver& saver) {
  router.on("open_external_url", [&opener](const shell::Json& args) {
    return open_external_url(opener, args.at("url").get<std::string>());
  });
  router.on_async("save_export_file", [&saver](const shell::Json& args, shell::Reply reply) {
    saver.save(args, std::move(reply));
  });
}

}  // namespace skivra::files
