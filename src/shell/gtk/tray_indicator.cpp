/*
 * Builds the Linux tray from a GTK menu and a subclassed AppIndicator. Host hands out Menus and
 * keeps shared ownership of each, so create_icon can accept only menus it made. An Icon wraps a
 * new indicator of the registered subtype and attaches itself to that object under kIconKey. When
 * the indicator falls back to a status icon, the subtype's fallback hook finds the Icon through
 * that key and builds a GtkStatusIcon whose press, release and popup-menu signals become
 * TrayIconEvents and menu pop-ups. Menu item activations travel back by id through
 * Menu::on_activate, which the Icon points at the spec's on_menu callback.
 */
#include "shell/gtk/tray_indicator.hpp"

// GtkStatusIcon is deprecated but is the only XEmbed tray icon GTK 3 has, and
// the indicator library falls back to it as well.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

namespace skivra::shell::gtk {
namespace {

class Menu final : public TrayMenu {
 public:
  explicit Menu(const std::vector<TrayMenuEntry>& entries) : menu_(GTK_MENU(gtk_menu_new())) {
    // Sinks the floating reference so the Menu holds one of its own; the destructor's unref
    // releases it after gtk_widget_destroy.
    g_object_ref_sink(menu_);
    for (const auto& entry : entries) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.separator) {
        // Only labelled entries are indexed, so separators can be neither relabelled nor
        // activated; emplace keeps the first item when two entries share an id, so set_text
        // reaches only that one.
        items_.emplace(entry.id, GTK_MENU_ITEM(item));
        // The id lives on the widget and is freed with it, which lets the one static handler tell
        // items apart.
        g_object_set_data_full(G_OBJECT(item), "skivra-entry-id", g_strdup(entry.id.c_str()),
                               g_free);
        g_signal_connect(item, "activate", G_CALLBACK(activated), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
  }
  ~Menu() override {
    // Disconnects every handler carrying this pointer before the widgets go, so none can reach the
    // Menu once it is freed.
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Fails for unknown ids and for separators, which never enter items_.
  Status set_text(std::string_view entry_id, std::string text) override {
    const auto it = items_.find(entry_id);
    if (it == items_.end()) return std::unexpected("No menu entry " + std::string(entry_id));
    gtk_menu_item_set_label(it->second, text.c_str());
    return {};
  }

  GtkMenu* gtk_menu() const { return menu_; }
  // Set by the Icon that uses this menu; while it is empty, activations are dropped.
  std::function<void(std::string_view)> on_activate;

 private:
  static void activated(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<Menu*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "skivra-entry-id"));
    if (menu->on_activate && id != nullptr) menu->on_activate(id);
  }

  GtkMenu* menu_;
  // std::less<> makes lookups transparent, so set_text can search with a string_view without
  // building a string.
  std::map<std::string, GtkMenuItem*, std::less<>> items_;
};

// ------------------------------------------------------------ the indicator
// An AppIndicator whose fallback status icon reports clicks to us instead of
// opening the menu on every button.
struct Indicator {
  AppIndicator parent;
};
struct IndicatorClass {
  AppIndicatorClass parent_class;
};

class Icon;
constexpr const char* kIconKey = "skivra-tray-icon";

GtkStatusIcon* fallback(AppIndicator* indicator);
void unfallback(AppIndicator* indicator, GtkStatusIcon* status_icon);

// Replaces the indicator's fallback and unfallback for the subtype, so creating and removing the
// status icon passes through this file.
void indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = fallback;
  indicator_class->unfallback = unfallback;
}

GType indicator_type() {
  // A function-local static registers the subtype once; later calls return the same GType.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "SkivraTrayIndicator", sizeof(IndicatorClass), indicator_class_init,
      sizeof(Indicator), nullptr, GTypeFlags{});
  return type;
}

class Icon final : public TrayIcon {
 public:
  Icon(const std::string& identifier, TrayIconSpec spec, std::shared_ptr<Menu> menu)
      : spec_(std::move(spec)), menu_(std::move(menu)) {
    // Captures this; the destructor clears the callback first, so the shared menu never calls into
    // a freed Icon.
    menu_->on_activate = [this](std::string_view id) {
      if (spec_.on_menu) spec_.on_menu(id);
    };
    const std::string icon_name = default_icon_name(identifier);
    // Properties at construction: the indicator registers on the bus (or
    // falls back) from its constructor on, so the icon must know us first.
    indicator_ = APP_INDICATOR(g_object_new(indicator_type(), "id", spec_.id.c_str(), "category",
                                            "ApplicationStatus", "icon-name", icon_name.c_str(),
                                            "title", spec_.tooltip.c_str(), nullptr));
    // Until this line, fallback finds no Icon on the indicator and returns no status icon.
    g_object_set_data(G_OBJECT(indicator_), kIconKey, this);
    app_indicator_set_menu(indicator_, menu_->gtk_menu());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~Icon() override {
    menu_->on_activate = nullptr;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    // Clears the key so a fallback during teardown finds no Icon.
    g_object_set_data(G_OBJECT(indicator_), kIconKey, nullptr);
    g_object_unref(indicator_);
  }
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
    GtkStatusIcon* icon = nullptr;
    // Prefers the largest default window icon as a pixbuf, else the icon name the indicator was
    // given.
    if (GdkPixbuf* pixbuf = default_pixbuf()) {
      icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    } else {
      icon = gtk_status_icon_new_from_icon_name(app_indicator_get_icon(indicator));
    }
    gtk_status_icon_set_tooltip_text(icon, spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon, spec_.tooltip.c_str());
    gtk_status_icon_set_visible(icon, TRUE);
    g_signal_connect(icon, "button-press-event", G_CALLBACK(pressed), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(released), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(popup), this);
    return icon;
  }

 private:
  // The largest of the shell's default window icons, when it set any.
  static GdkPixbuf* default_pixbuf() {
    GList* icons = gtk_window_get_default_icon_list();
    GdkPixbuf* best = nullptr;
    for (GList* it = icons; it != nullptr; it = it->next) {
      auto* pixbuf = static_cast<GdkPixbuf*>(it->data);
      // Strictly greater keeps the first of equal widths: for widths 16, 48, 48 the first 48 wins.
      if (best == nullptr || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(best)) {
        best = pixbuf;
      }
    }
    // Frees only the list nodes; the pixbufs stay in GTK's list.
    g_list_free(icons);
    return best;  // owned by GTK's default icon list
  }

  // The indicator names its icon; the default window icon's theme name when
  // the shell set one, else the identifier as installed with the desktop entry.
  static std::string default_icon_name(const std::string& identifier) {
    const gchar* name = gtk_window_get_default_icon_name();
    // A null or empty name both fall back to the identifier.
    return name != nullptr && name[0] != '\0' ? name : identifier;
  }

  // GDK numbers buttons 1 left, 2 middle, 3 right; any other button reports kNone.
  static TrayIconEvent::Button button_of(guint button) {
    switch (button) {
      case 1:
        return TrayIconEvent::Button::kLeft;
      case 2:
        return TrayIconEvent::Button::kMiddle;
      case 3:
        return TrayIconEvent::Button::kRight;
      default:
        return TrayIconEvent::Button::kNone;
    }
  }

  void report(TrayIconEvent event) const {
    if (spec_.on_icon) spec_.on_icon(event);
  }

  static gboolean pressed(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* icon = static_cast<Icon*>(self);
    const auto button = button_of(event->button);
    // A double click arrives as two presses and then GDK_2BUTTON_PRESS, so it reports two clicks
    // before the double click; triple presses report nothing.
    if (event->type == GDK_2BUTTON_PRESS) {
      icon->report({TrayIconEvent::Kind::kDoubleClick, button, false});
    } else if (event->type == GDK_BUTTON_PRESS) {
      icon->report({TrayIconEvent::Kind::kClick, button, false});
      const bool opens_menu =
          button == TrayIconEvent::Button::kRight ||
          (button == TrayIconEvent::Button::kLeft && icon->spec_.menu_on_left_click);
      if (opens_menu) icon->open_menu(reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;  // no default handling: it would open the menu on a left click
  }

  static gboolean released(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    // Reports the same kind as a press, told apart by the last field being true.
    static_cast<Icon*>(self)->report({TrayIconEvent::Kind::kClick, button_of(event->button), true});
    return TRUE;
  }

  // The keyboard's menu key on a focused icon.
  static void popup(GtkStatusIcon*, guint, guint, gpointer self) {
    static_cast<Icon*>(self)->open_menu(nullptr);
  }

  // A null trigger, from the keyboard path, still pops the menu at the pointer.
  void open_menu(GdkEvent* trigger) const { gtk_menu_popup_at_pointer(menu_->gtk_menu(), trigger); }

  TrayIconSpec spec_;
  std::shared_ptr<Menu> menu_;
  AppIndicator* indicator_ = nullptr;
};

GtkStatusIcon* fallback(AppIndicator* indicator) {
  auto* icon = static_cast<Icon*>(g_object_get_data(G_OBJECT(indicator), kIconKey));
  if (icon == nullptr) return nullptr;  // still being built: it falls back again later
  return icon->make_status_icon(indicator);
}

void unfallback(AppIndicator*, GtkStatusIcon* status_icon) {
  if (status_icon == nullptr) return;
  g_signal_handlers_disconnect_matched(status_icon, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, nullptr,
                                       nullptr);
  // Hides the icon and drops the reference that fallback handed the indicator.
  gtk_status_icon_set_visible(status_icon, FALSE);
  g_object_unref(status_icon);
}

class Host final : public TrayHost {
 public:
  explicit Host(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::shared_ptr<TrayMenu>> create_menu(std::vector<TrayMenuEntry> entries) override {
    auto menu = std::make_shared<Menu>(entries);
    // Menus are never removed, so each stays alive for the host's life and can be recognised by
    // pointer.
    menus_.push_back(menu);
    return std::shared_ptr<TrayMenu>(menu);
  }

  Result<std::unique_ptr<TrayIcon>> create_icon(TrayIconSpec spec,
                                                std::shared_ptr<TrayMenu> menu) override {
    for (const auto& own : menus_) {
      // Pointer identity decides: a menu made by another host fails. Passing own gives the Icon
      // the concrete Menu without a cast.
      if (own == menu) return std::make_unique<Icon>(identifier_, std::move(spec), own);
    }
    return std::unexpected(std::string("The tray menu was not made by this tray"));
  }

 private:
  std::string identifier_;
  std::vector<std::shared_ptr<Menu>> menus_;
};

}  // namespace

std::unique_ptr<TrayHost> make_tray_host(std::string identifier) {
  return std::make_unique<Host>(std::move(identifier));
}

}  // namespace skivra::shell::gtk
