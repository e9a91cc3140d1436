// The Linux shell: GTK 3 windows hosting WebKitGTK 4.1 web views. The
// program includes only this header; GTK and WebKit stay behind it.
#pragma once

#include <memory>

#include "shell/shell.hpp"

namespace skivra::shell::gtk {

// `argc`/`argv` go to gtk_init (display options such as --display).
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv);

}  // namespace skivra::shell::gtk
