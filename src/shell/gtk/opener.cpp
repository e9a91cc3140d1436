/*
 * Opens a URL with GIO's default handler for its scheme and returns GIO's error text on failure,
 * or a fixed message when GIO gives no GError.
 */
#include "shell/gtk/opener.hpp"

#include <gio/gio.h>

namespace skivra::shell::gtk {
namespace {

class GioOpener final : public Opener {
 public:
  Status open(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    // Copied out before g_clear_error frees the GError that owns the text.
    std::string message = error != nullptr ? error->message : "no handler could be started";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace skivra::shell::gtk
