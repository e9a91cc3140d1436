// URLs opened with the desktop's default handler for their scheme.
#pragma once

#include <memory>

#include "shell/services.hpp"

namespace skivra::shell::gtk {

// Through GIO's default-application lookup: the URL is handed to the
// handler as one argument, never through a shell command line.
std::unique_ptr<Opener> make_opener();

}  // namespace skivra::shell::gtk
