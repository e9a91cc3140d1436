// One headless program run for the window tests: the main window exists,
// `body` runs on the main thread, then the run ends.
#pragma once

#include <functional>

#include "shell/headless/headless_backend.hpp"

namespace skivra::window::testing {

inline void with_main_window(const std::function<void(shell::headless::HeadlessBackend&,
                                                      shell::headless::HeadlessWindow&)>& body,
                             double scale_factor = 1.0) {
  shell::headless::HeadlessBackend backend([&](shell::headless::HeadlessBackend& b) {
    body(b, *b.window("main"));
    b.app().exit(0);
  });
  backend.scale_factor = scale_factor;
  shell::AppSpec spec;
  spec.identifier = "io.skivra";
  spec.main_window = {.label = "main",
                      .title = "Skivra AI",
                      .route = "",
                      .width = 1280,
                      .height = 800,
                      .visible = true};
  (void)backend.run(std::move(spec));
}

}  // namespace skivra::window::testing
