/*
 * Builds the tray: a five-entry menu, a listener on the update status event, then the icon bound
 * to that menu. The menu holds two disabled version lines, a separator, and show and quit. English
 * labels are used only when the identifier equals app::kShippedIdentifier. Status events rewrite
 * both version lines. Show and left clicks on the icon bring the main window forward, and quit
 * exits with status 0. Failures to focus or to change a text are ignored.
 */
#include "lib/tray/tray.hpp"

#include "lib/app/focus.hpp"
#include "lib/tray/tray_texts.hpp"

namespace skivra::tray {

// An empty product name falls back to kFallbackProductName for the tooltip.
Tray::Tray(const app::AppConfig& config, shell::TrayHost& host)
    : version_(config.version),
      tooltip_(config.product_name.empty() ? std::string(kFallbackProductName)
                                           : config.product_name),
      english_(config.identifier == app::kShippedIdentifier),
      host_(host) {}

shell::Status Tray::attach(shell::App& app) {
  // Until a status arrives, the lines show the configured version with an idle state, which reads
  // "Waiting to check".
  const VersionLines lines = version_lines(TrayUpdateStatus{version_, "", "idle", 0}, english_);
  // The version lines are disabled and only the third entry is a separator.
  std::vector<shell::TrayMenuEntry> entries{
      {std::string(kCurrentVersionEntry), lines.current, false, false},
      {std::string(kLatestVersionEntry), lines.latest, false, false},
      {"", "", true, true},
      {std::string(kShowEntry), std::string(show_label(english_)), true, false},
      {std::string(kQuitEntry), std::string(quit_label(english_)), true, false},
  };
  auto menu = host_.create_menu(std::move(entries));
  if (!menu) return std::unexpected(menu.error());
  menu_ = std::move(*menu);

  // The listener captures this, so the Tray must stay alive for as long as the App can emit.
  app.listen(std::string(kStatusEvent), [this](const shell::Json& payload) { on_status(payload); });

  shell::TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.tooltip = tooltip_;
  spec.menu_on_left_click = false;
  // Both callbacks hold app by reference, so the App must outlive the icon.
  spec.on_menu = [this, &app](std::string_view id) { on_menu(app, id); };
  spec.on_icon = [this, &app](const shell::TrayIconEvent& event) { on_icon(app, event); };
  auto icon = host_.create_icon(std::move(spec), menu_);
  if (!icon) return std::unexpected(icon.error());
  icon_ = std::move(*icon);
  return {};
}

void Tray::on_status(const shell::Json& payload) {
  const auto status = parse_status(payload);
  if (!status) return;  // not a status: the lines stay as they are
  // Failed text changes are discarded; the listener stays registered and the next event tries
  // again.
  const VersionLines lines = version_lines(*status, english_);
  (void)menu_->set_text(kCurrentVersionEntry, lines.current);
  (void)menu_->set_text(kLatestVersionEntry, lines.latest);
}

void Tray::on_menu(shell::App& app, std::string_view entry_id) {
  if (entry_id == kShowEntry) {
    (void)app::focus_main_window(app);
  } else if (entry_id == kQuitEntry) {
    // The shell's orderly exit: windows closed, clean-up run, status 0.
    app.exit(0);
  }
}

void Tray::on_icon(shell::App& app, const shell::TrayIconEvent& event) {
  using Kind = shell::TrayIconEvent::Kind;
  using Button = shell::TrayIconEvent::Button;
  // Only the left button counts: a released left click or a left double click focuses the window.
  // Presses, other buttons, and enter, move or leave events do nothing.
  if (event.button != Button::kLeft) return;
  const bool click_released = event.kind == Kind::kClick && event.button_up;
  if (click_released || event.kind == Kind::kDoubleClick) (void)app::focus_main_window(app);
}

}  // namespace skivra::tray
