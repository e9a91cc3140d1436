#include "lib/app/focus.hpp"

#include "lib/app/config.hpp"

namespace skivra::app {

shell::Status focus_main_window(shell::App& app) {
  shell::Window* window = app.window(kMainWindow);
  if (window == nullptr) return std::unexpected(std::string("Main window not found"));
  if (auto shown = window->show(); !shown) {
    return std::unexpected("Failed to show main window: " + shown.error());
  }
  if (auto restored = window->unminimize(); !restored) {
    return std::unexpected("Failed to unminimize main window: " + restored.error());
  }
  if (auto focused = window->set_focus(); !focused) {
    return std::unexpected("Failed to focus main window: " + focused.error());
  }
  return {};
}

}  // namespace skivra::app
