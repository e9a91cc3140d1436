// The Window interface over one GtkWindow holding one web view. Geometry is
// given in physical pixels: GTK's logical pixels times the scale factor.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace skivra::shell::gtk {

// Describes a GDK monitor in physical pixels; `index` names it when the
// system gives no model name.
Monitor describe_monitor(GdkMonitor* monitor, int index);
std::vector<Monitor> list_monitors();
std::optional<Monitor> primary_monitor();

class GtkShellWindow final : public Window {
 public:
  // Takes a reference on `window`; `view` is its child.
  GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The GtkWindow has been destroyed: every later call is refused.
  using Window::mark_destroyed;

 protected:
  Status show_impl() override;
  Status hide_impl() override;
  Result<bool> is_visible_impl() const override;
  Status unminimize_impl() override;
  Status set_focus_impl() override;
  Result<Position> outer_position_impl() const override;
  Status set_outer_position_impl(Position) override;
  Result<Size> inner_size_impl() const override;
  Status set_inner_size_impl(Size) override;
  Result<Size> outer_size_impl() const override;
  Result<bool> is_maximized_impl() const override;
  Status set_maximized_impl(bool) override;
  Result<bool> is_fullscreen_impl() const override;
  Status set_fullscreen_impl(bool) override;
  Result<bool> is_resizable_impl() const override;
  Status set_resizable_impl(bool) override;
  Result<bool> is_always_on_top_impl() const override;
  Status set_always_on_top_impl(bool) override;
  Result<double> scale_factor_impl() const override;
  Result<std::optional<Monitor>> current_monitor_impl() const override;

 private:
  int scale() const;
  bool visible() const;
  void state_changed(GdkWindowState state);
  void lock_size(int width, int height);
  void set_size_hints(GdkGeometry* geometry, GdkWindowHints mask);

  GtkWindow* window_;
  WebKitWebView* view_;
  // Logical position to restore on show: GTK reports 0,0 while hidden and
  // window managers re-place a window that is mapped again.
  std::optional<std::pair<int, int>> hidden_position_;
  // From window-state events. Keep-above is what we last asked for: GTK
  // never reports it back.
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool above_ = false;
  bool resizable_ = true;
  // Logical size asked for until the window manager applies it: the outer
  // size is read right after a resize, before the frame has followed.
  std::optional<std::pair<int, int>> asked_size_;
};

}  // namespace skivra::shell::gtk
