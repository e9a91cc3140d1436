// Bodies of the launch-related commands.
#pragma once

#include <optional>
#include <string>

#include "base/slot.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/launch/launch_info.hpp"

namespace skivra::launch {

// The last checkout deep link the front end has not taken yet.
using PendingCheckoutLink = base::Slot<std::optional<std::string>>;

// Takes the pending link out; null when empty or when the slot is poisoned.
shell::Json take_pending_checkout_link(PendingCheckoutLink& slot);

void register_launch_commands(bridge::CommandRouter& router, LaunchReport& report,
                              PendingCheckoutLink& pending_checkout);

}  // namespace skivra::launch
