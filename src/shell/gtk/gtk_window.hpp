// The Window interface over one GtkWindow holding one web view. Geometry is
// given in physical pixels: GTK's logical pixels times the scale factor.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace skivra::shell::gtk {

inline constexpr std::string_view kWindowDestroyed = "Window destroyed";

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
  bool destroyed() const { return destroyed_; }
  void mark_destroyed() { destroyed_ = true; }

  std::string_view label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Result<bool> is_visible() const override;
  Status unminimize() override;
  Status set_focus() override;
  Result<Position> outer_position() const override;
  Status set_outer_position(Position) override;
  Result<Size> inner_size() const override;
  Status set_inner_size(Size) override;
  Result<Size> outer_size() const override;
  Result<bool> is_maximized() const override;
  Status set_maximized(bool) override;
  Result<bool> is_fullscreen() const override;
  Status set_fullscreen(bool) override;
  Result<bool> is_resizable() const override;
  Status set_resizable(bool) override;
  Result<bool> is_always_on_top() const override;
  Status set_always_on_top(bool) override;
  Result<double> scale_factor() const override;
  Result<std::optional<Monitor>> current_monitor() const override;

 private:
  int scale() const;
  bool visible() const;
  // Run `read`/`apply` unless the window is gone.
  template <class Read>
  auto query(Read read) const -> Result<decltype(read())>;
  template <class Apply>
  Status change(Apply apply);
  void state_changed(GdkWindowState state);
  void lock_size(int width, int height);
  void set_size_hints(GdkGeometry* geometry, GdkWindowHints mask);

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  bool destroyed_ = false;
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
