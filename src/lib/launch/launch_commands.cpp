/*
 * Implements the two launch commands over a LaunchReport and the pending checkout slot.
 */
#include "lib/launch/launch_commands.hpp"

namespace skivra::launch {

shell::Json take_pending_checkout_link(PendingCheckoutLink& slot) {
  auto taken = slot.with([](std::optional<std::string>& link) { return std::exchange(link, {}); });
  // A failed with or an empty link gives null. exchange empties the slot, so the next take is null
  // too.
  if (!taken || !taken->has_value()) return nullptr;
  return **taken;
}

void register_launch_commands(bridge::CommandRouter& router, LaunchReport& report,
                              PendingCheckoutLink& pending_checkout) {
  // The handlers hold references, so report and pending_checkout must outlive the router.
  router.on("take_desktop_launch_info",
            [&report](const shell::Json&) -> shell::Result<shell::Json> { return report.take(); });
  router.on("take_pending_checkout_deep_link",
            [&pending_checkout](const shell::Json&) -> shell::Result<shell::Json> {
              return take_pending_checkout_link(pending_checkout);
            });
}

}  // namespace skivra::launch
