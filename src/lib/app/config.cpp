#include "lib/app/config.hpp"

#include "lib/app/build_settings.hpp"

namespace skivra::app {
namespace {

std::vector<std::string> main_window_permissions() {
  return {
      "app:default",
      "event:default",
      // Read-only window queries and the title-bar double-click toggle.
      "window:outer_position",
      "window:inner_position",
      "window:outer_size",
      "window:inner_size",
      "window:available_monitors",
      "window:current_monitor",
      "window:primary_monitor",
      "window:monitor_from_point",
      "window:cursor_position",
      "window:is_maximized",
      "window:is_minimized",
      "window:is_fullscreen",
      "window:is_focused",
      "window:is_decorated",
      "window:is_resizable",
      "window:is_maximizable",
      "window:is_minimizable",
      "window:is_closable",
      "window:is_visible",
      "window:is_enabled",
      "window:is_always_on_top",
      "window:scale_factor",
      "window:theme",
      "window:title",
      "window:get_all_windows",
      "window:internal_toggle_maximize",
      "webview:get_all_webviews",
      "webview:webview_position",
      "webview:webview_size",
      "webview:internal_toggle_devtools",
      "path:default",
      "image:default",
      "resources:default",
      "menu:default",
      "tray:default",
      "autostart:enable",
      "autostart:disable",
      "autostart:is_enabled",
      "notification:default",
      "updater:check",
      "updater:download",
      "updater:install",
      "updater:download_and_install",
  };
}

AppConfig build() {
  AppConfig config;
  config.product_name = "Skivra";
  config.version = SKIVRA_VERSION;
  config.identifier = std::string(kShippedIdentifier);
  config.main_window = shell::WindowConfig{
      .label = std::string(kMainWindow),
      .title = "Skivra AI",
      .route = "app/desktop",
      .width = 1280,
      .height = 800,
      .visible = true,
  };
  config.dev_server_url = "http://127.0.0.1:12001";
  config.bundle_icons = {"icons/32x32.png",      "icons/64x64.png", "icons/128x128.png",
                         "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.deep_link_schemes = {"skivra"};
  config.updater = {
      {"endpoints", {std::string(SKIVRA_UPDATE_BASE_URL) + "/desktop/microsoft-store/latest.json"}},
      {"pubkey", SKIVRA_UPDATER_PUBKEY},
      {"windows", {{"installMode", "passive"}}},
  };
  config.google_auth_endpoint = SKIVRA_GOOGLE_AUTH_ENDPOINT;
  config.capabilities = {shell::Capability{
      .identifier = "voxledger",
      .windows = {std::string(kMainWindow)},
      .permissions = main_window_permissions(),
  }};
  return config;
}

}  // namespace

const AppConfig& compiled_config() {
  static const AppConfig config = build();
  return config;
}

}  // namespace skivra::app
