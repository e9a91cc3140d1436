// The injected IPC script, src/shell/ipc_bridge.js, embedded at build time.
#pragma once

#include <string>

namespace skivra::shell::gtk {

const std::string& ipc_bridge_script();

}  // namespace skivra::shell::gtk
