/*
 * Opens the scratch folder data_dir/exports, emptying what was left there, then adds the export
 * routes holding it through a shared const pointer; if opening fails, its message is returned and
 * no route is added.
 */
#include "export/export_area.hpp"

#include <memory>

#include "api/export/export_routes.hpp"
#include "export/scratch.hpp"

namespace skivra::server::exports {

std::expected<void, std::string> add_export(const Options& options, http::Router& router,
                                            api::Services& services) {
  auto scratch = ScratchFolder::open(options.data_dir / "exports");
  if (!scratch) return std::unexpected(scratch.error());
  api::exports::add_routes(
      router, services,
      api::exports::ExportSettings{std::make_shared<const ScratchFolder>(std::move(*scratch))});
  return {};
}

}  // namespace skivra::server::exports
