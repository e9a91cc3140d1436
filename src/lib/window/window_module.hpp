// The window feature as one module: the sign-in panel's two commands over the
// running application's main window.
#pragma once

#include "lib/app/module.hpp"
#include "lib/window/panel.hpp"

namespace skivra::window {

class WindowModule final : public app::Module {
 public:
  void register_commands(bridge::CommandRouter& router) override {
    register_window_commands(router, state_);
  }
  shell::Status attach(shell::App& app) override {
    state_.app = &app;
    return {};
  }
  void detach() override { state_.app = nullptr; }

 private:
  WindowState state_;
};

}  // namespace skivra::window
