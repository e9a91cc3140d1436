// The tray on Linux: a StatusNotifierItem through libayatana-appindicator
// where the desktop runs a StatusNotifier host, else a GtkStatusIcon in an
// XEmbed tray. Only the status icon reports clicks; a StatusNotifier host
// handles clicks itself (most open the menu).
#pragma once

#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace skivra::shell::gtk {

// `identifier` names the icon on the bus and, with no default window icon,
// in the icon theme. Main thread, after gtk_init.
std::unique_ptr<TrayHost> make_tray_host(std::string identifier);

}  // namespace skivra::shell::gtk
