// The save dialog: GTK's file chooser.
#pragma once

#include <memory>

#include "shell/services.hpp"

namespace skivra::shell::gtk {

// GTK runs on one thread, so the dialog is shown on the main thread without a
// nested loop; the answer arrives through the response signal and the event
// loop keeps serving the page meanwhile. Needs a display (after gtk_init).
std::unique_ptr<SaveDialog> make_save_dialog();

}  // namespace skivra::shell::gtk
