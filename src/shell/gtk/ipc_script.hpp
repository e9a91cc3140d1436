// The scripts injected into the application's pages, embedded at build time:
// src/shell/ipc_bridge.js (the IPC object) and src/shell/notification.js (the
// page's Notification interface, built on it).
#pragma once

#include <string>

namespace skivra::shell::gtk {

const std::string& ipc_bridge_script();
const std::string& notification_script();

}  // namespace skivra::shell::gtk
