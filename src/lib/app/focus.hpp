#pragma once

#include "shell/shell.hpp"

namespace skivra::app {

// Shows, unminimizes and focuses the window "main", stopping at the first
// failure. Used by the tray, second launches, deep links, sign-in and reminders.
shell::Status focus_main_window(shell::App& app);

}  // namespace skivra::app
