/*
 * Implements the Window interface over one GtkWindow. GTK's logical pixels are converted to
 * physical pixels by multiplying by the widget's scale factor, and back by dividing. The class
 * keeps state GTK cannot report reliably: maximized and fullscreen from window-state events,
 * keep-above as last requested, the position while the window is hidden, and a requested size
 * until a configure event confirms it. Geometry reads prefer this kept state over what GTK reports
 * at that moment. Free functions describe the display's monitors in the same physical units.
 */
#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace skivra::shell::gtk {
namespace {

// Multiplies each coordinate by the scale, so logical 100,50 at scale 2 gives 200,100.
Position to_physical(int x, int y, int scale) { return {x * scale, y * scale}; }

// Negative lengths are clamped to 0 before scaling, because the result is unsigned.
Size to_physical_size(int width, int height, int scale) {
  return {static_cast<std::uint32_t>(std::max(width, 0) * scale),
          static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

// Floors rather than truncating toward zero. At scale 2, physical 301 gives 150 and physical -1
// gives -1.
int to_logical(double physical, int scale) {
  return static_cast<int>(std::floor(physical / scale));
}

// Rounds to the nearest value and never returns less than 1. At scale 2, physical 3 gives 2 and
// physical 0 gives 1.
int to_logical_length(std::uint32_t physical, int scale) {
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(physical) / scale)));
}

// The decoration widths the window manager announces (left + right, top +
// bottom), in logical pixels. One reading of one property: the frame's size set
// against the surface's size can mix two configures while the window leaves
// full-screen or maximized, and be off by hundreds of pixels.
std::optional<std::pair<int, int>> announced_borders(GdkWindow* surface, int scale) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(surface, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format,
                        &length, &data)) {
    // If the property cannot be read, callers fall back to the frame extents.
    return std::nullopt;
  }
  std::optional<std::pair<int, int>> borders;
  // GDK hands 32-bit items over as longs.
  if (format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
    long extents[4];
    std::memcpy(extents, data, sizeof extents);
    // The values are left, right, top and bottom. For example, 10, 10, 30, 0 at scale 2 gives (10,
    // 15).
    borders = {static_cast<int>((extents[0] + extents[1]) / scale),
               static_cast<int>((extents[2] + extents[3]) / scale)};
  }
  // The data is freed whether or not its format matched.
  g_free(data);
  return borders;
}

}  // namespace

// Position, size and work area are all scaled by the monitor's own factor. Without a model name,
// the monitor at index 1 is named "Monitor 1".
Monitor describe_monitor(GdkMonitor* monitor, int index) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor described;
  described.name = model != nullptr && *model != '\0' ? model : "Monitor " + std::to_string(index);
  described.position = to_physical(geometry.x, geometry.y, scale);
  described.size = to_physical_size(geometry.width, geometry.height, scale);
  described.work_position = to_physical(work.x, work.y, scale);
  described.work_size = to_physical_size(work.width, work.height, scale);
  described.scale_factor = scale;
  return described;
}

// Returns an empty list when there is no default display.
std::vector<Monitor> list_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> monitors;
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
  }
  return monitors;
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  // X servers without RandR primary (Xvfb among them) name none; take the first.
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (primary == nullptr || monitor == primary) return describe_monitor(monitor, i);
  }
  // Reached only when the display has no monitors.
  return std::nullopt;
}

// The reference keeps window_ usable after GTK destroys the widget and until this object is
// deleted. Both handlers carry `this` as their data, so the destructor can disconnect them
// together. The configure handler clears asked_size_ only when the reported size equals the
// requested size exactly.
GtkShellWindow::GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view)
    : Window(std::move(label)), window_(GTK_WINDOW(g_object_ref(window))), view_(view) {
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     static_cast<GtkShellWindow*>(self)->state_changed(event->new_window_state);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) {
                     auto& asked = static_cast<GtkShellWindow*>(self)->asked_size_;
                     if (asked && asked->first == event->width && asked->second == event->height) {
                       asked.reset();
                     }
                     return FALSE;
                   }),
                   this);
}

GtkShellWindow::~GtkShellWindow() {
  // The handlers are disconnected before the unref, so no signal can reach this object once it is
  // gone.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(window_);
}

// Both flags are replaced from the full new state, not toggled.
void GtkShellWindow::state_changed(GdkWindowState state) {
  maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The value is at least 1, so the divisions in to_logical and to_logical_length never divide by
// zero.
int GtkShellWindow::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

bool GtkShellWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

// Showing moves the window back to where it was hidden, because GTK reports 0,0 for a hidden
// window.
Status GtkShellWindow::show_impl() {
  if (visible()) return {};
  if (hidden_position_) {
    gtk_window_move(window_, hidden_position_->first, hidden_position_->second);
  }
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

// The position is saved before hiding, while GTK still reports it.
Status GtkShellWindow::hide_impl() {
  if (!visible()) return {};
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  hidden_position_ = {x, y};
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<bool> GtkShellWindow::is_visible_impl() const { return visible(); }

Status GtkShellWindow::unminimize_impl() {
  gtk_window_deiconify(window_);
  return {};
}

Status GtkShellWindow::set_focus_impl() {
  if (auto shown = show_impl(); !shown) return shown;
  gtk_window_present(window_);
  return {};
}

// While hidden, this returns the saved position instead of GTK's 0,0.
Result<Position> GtkShellWindow::outer_position_impl() const {
  if (!visible() && hidden_position_) {
    return to_physical(hidden_position_->first, hidden_position_->second, scale());
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  return to_physical(x, y, scale());
}

Status GtkShellWindow::set_outer_position_impl(Position position) {
  const int x = to_logical(position.x, scale());
  const int y = to_logical(position.y, scale());
  // Storing the position while hidden makes the next show_impl place the window there.
  if (!visible()) hidden_position_ = {x, y};
  gtk_window_move(window_, x, y);
  return {};
}

Result<Size> GtkShellWindow::inner_size_impl() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  return to_physical_size(width, height, scale());
}

// A fixed-size window is locked at the new size before resizing; otherwise its min-equals-max
// hints would hold it at the old size. asked_size_ stands in for the real size until a configure
// event confirms it.
Status GtkShellWindow::set_inner_size_impl(Size size) {
  const int width = to_logical_length(size.width, scale());
  const int height = to_logical_length(size.height, scale());
  if (!resizable_) lock_size(width, height);  // a fixed window is fixed at its new size
  gtk_window_resize(window_, width, height);
  asked_size_ = {width, height};
  return {};
}

// Prefers the announced borders added to the size: a pending 800x600 request with borders (2, 30)
// gives 802x630 logical pixels, then multiplied by the scale. Otherwise it uses the frame extents,
// corrected by however far the surface still lags the requested size. A hidden or unrealised
// window reports its plain size with no frame.
Result<Size> GtkShellWindow::outer_size_impl() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  int width = 0;
  int height = 0;
  if (surface != nullptr && visible()) {
    if (auto borders = announced_borders(surface, scale())) {
      width = (asked_size_ ? asked_size_->first : gdk_window_get_width(surface)) + borders->first;
      height =
          (asked_size_ ? asked_size_->second : gdk_window_get_height(surface)) + borders->second;
      return to_physical_size(width, height, scale());
    }
    // The frame the window manager put around it, when it has one.
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    width = frame.width;
    height = frame.height;
    if (asked_size_) {  // the frame around the size asked for
      width += asked_size_->first - gdk_window_get_width(surface);
      height += asked_size_->second - gdk_window_get_height(surface);
    }
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  return to_physical_size(width, height, scale());
}

Result<bool> GtkShellWindow::is_maximized_impl() const { return maximized_; }

Status GtkShellWindow::set_maximized_impl(bool on) {
  // maximized_ changes only when the window-state event arrives, not here.
  on ? gtk_window_maximize(window_) : gtk_window_unmaximize(window_);
  return {};
}

Result<bool> GtkShellWindow::is_fullscreen_impl() const { return fullscreen_; }

Status GtkShellWindow::set_fullscreen_impl(bool on) {
  on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
  return {};
}

Result<bool> GtkShellWindow::is_resizable_impl() const { return resizable_; }

// A fixed size is a minimum equal to the maximum. gtk_window_set_resizable
// derives its fixed size from whatever configure request GTK has pending, so
// a resize right after it was lost or reverted under a window manager about
// one time in three.
void GtkShellWindow::lock_size(int width, int height) {
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = width;
  fixed.min_height = fixed.max_height = height;
  set_size_hints(&fixed, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// GTK sends its hints with its next layout, but a maximize request goes out
// at once and a window manager refuses it for a window still fixed in size:
// the hints go to the window now as well.
void GtkShellWindow::set_size_hints(GdkGeometry* geometry, GdkWindowHints mask) {
  gtk_window_set_geometry_hints(window_, nullptr, geometry, mask);
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_))) {
    GdkGeometry none{};
    // A zeroed geometry with an empty mask clears the surface's hints when none are given.
    gdk_window_set_geometry_hints(surface, geometry != nullptr ? geometry : &none, mask);
  }
}

// Does nothing when the value is unchanged. Turning resizing on clears the hints. Turning it off
// locks the window at a pending requested size if there is one, or else at its current size.
Status GtkShellWindow::set_resizable_impl(bool on) {
  if (on == resizable_) return {};
  resizable_ = on;
  if (on) {
    set_size_hints(nullptr, static_cast<GdkWindowHints>(0));
    return {};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  lock_size(asked_size_ ? asked_size_->first : width, asked_size_ ? asked_size_->second : height);
  return {};
}

Result<bool> GtkShellWindow::is_always_on_top_impl() const { return above_; }

Status GtkShellWindow::set_always_on_top_impl(bool on) {
  gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
  // Stored because GTK never reports keep-above back.
  above_ = on;
  return {};
}

Result<double> GtkShellWindow::scale_factor_impl() const { return static_cast<double>(scale()); }

// The monitor's index is found by scanning the display's list. That index becomes part of the name
// when the monitor has no model name.
Result<std::optional<Monitor>> GtkShellWindow::current_monitor_impl() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (surface == nullptr || display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
  if (monitor == nullptr) return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  int index = 0;
  while (index < count && gdk_display_get_monitor(display, index) != monitor) ++index;
  return describe_monitor(monitor, index);
}

}  // namespace skivra::shell::gtk
