// The web-view application shell: everything the program asks of the operating
// system and the web engine. The program (src/lib) includes only this header;
// backends (gtk/, headless/, later win32/) implement it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/navigation_policy.hpp"

namespace skivra::shell {

// Ordered, so records keep the member order the front end documents.
using Json = nlohmann::ordered_json;
using base::Result;
using base::Status;

// ---------------------------------------------------------------- geometry
// Physical pixels unless a name says otherwise.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Monitor {
  std::string name;
  Position position;       // top-left in virtual-screen coordinates
  Size size;               // full monitor
  Position work_position;  // usable area without panels and docks
  Size work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// ------------------------------------------------------------------ window
inline constexpr std::string_view kWindowDestroyed = "Window destroyed";

// One native window. The public calls are the same on every platform: each
// refuses with "Window destroyed" once the native window is gone, and only
// otherwise reaches the backend's `*_impl`, so no backend repeats the check.
// Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::string_view label() const { return label_; }
  bool destroyed() const { return destroyed_; }

  Status show() { return guarded(&Window::show_impl); }
  Status hide() { return guarded(&Window::hide_impl); }
  Result<bool> is_visible() const { return guarded(&Window::is_visible_impl); }
  Status unminimize() { return guarded(&Window::unminimize_impl); }
  // Shows the window too.
  Status set_focus() { return guarded(&Window::set_focus_impl); }

  Result<Position> outer_position() const { return guarded(&Window::outer_position_impl); }
  Status set_outer_position(Position p) { return guarded(&Window::set_outer_position_impl, p); }
  Result<Size> inner_size() const { return guarded(&Window::inner_size_impl); }
  Status set_inner_size(Size s) { return guarded(&Window::set_inner_size_impl, s); }
  // The size of the whole window, frame included.
  Result<Size> outer_size() const { return guarded(&Window::outer_size_impl); }
  Result<bool> is_maximized() const { return guarded(&Window::is_maximized_impl); }
  Status set_maximized(bool on) { return guarded(&Window::set_maximized_impl, on); }
  Result<bool> is_fullscreen() const { return guarded(&Window::is_fullscreen_impl); }
  Status set_fullscreen(bool on) { return guarded(&Window::set_fullscreen_impl, on); }
  Result<bool> is_resizable() const { return guarded(&Window::is_resizable_impl); }
  Status set_resizable(bool on) { return guarded(&Window::set_resizable_impl, on); }
  Result<bool> is_always_on_top() const { return guarded(&Window::is_always_on_top_impl); }
  Status set_always_on_top(bool on) { return guarded(&Window::set_always_on_top_impl, on); }
  Result<double> scale_factor() const { return guarded(&Window::scale_factor_impl); }
  Result<std::optional<Monitor>> current_monitor() const {
    return guarded(&Window::current_monitor_impl);
  }

 protected:
  explicit Window(std::string label) : label_(std::move(label)) {}
  // The backend calls this when the native window has gone; it stays gone.
  void mark_destroyed() { destroyed_ = true; }

  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Result<bool> is_visible_impl() const = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status set_focus_impl() = 0;
  virtual Result<Position> outer_position_impl() const = 0;
  virtual Status set_outer_position_impl(Position) = 0;
  virtual Result<Size> inner_size_impl() const = 0;
  virtual Status set_inner_size_impl(Size) = 0;
  virtual Result<Size> outer_size_impl() const {
    return std::unexpected(std::string("Reading the outer size is not supported"));
  }
  virtual Result<bool> is_maximized_impl() const = 0;
  virtual Status set_maximized_impl(bool) = 0;
  virtual Result<bool> is_fullscreen_impl() const = 0;
  virtual Status set_fullscreen_impl(bool) = 0;
  virtual Result<bool> is_resizable_impl() const = 0;
  virtual Status set_resizable_impl(bool) = 0;
  virtual Result<bool> is_always_on_top_impl() const = 0;
  virtual Status set_always_on_top_impl(bool) = 0;
  virtual Result<double> scale_factor_impl() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor_impl() const = 0;

 private:
  template <class R, class... Params, class... Args>
  R guarded(R (Window::*impl)(Params...), Args... args) {
    if (destroyed_) return std::unexpected(std::string(kWindowDestroyed));
    return (this->*impl)(args...);
  }
  template <class R, class... Params, class... Args>
  R guarded(R (Window::*impl)(Params...) const, Args... args) const {
    if (destroyed_) return std::unexpected(std::string(kWindowDestroyed));
    return (this->*impl)(args...);
  }

  std::string label_;
  bool destroyed_ = false;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string route;         // path on the application origin, without the leading "/"
  std::uint32_t width = 0;   // logical pixels
  std::uint32_t height = 0;  // logical pixels
  bool visible = true;
};

// What happened to a window. Only close requests can be vetoed.
struct WindowEvent {
  enum class Kind { kCloseRequested, kFocused, kUnfocused, kDestroyed };
  Kind kind;
  bool prevent_default = false;  // set by the hook to cancel a close request
};

// -------------------------------------------------------------------- tray
// One entry of the tray icon's menu.
struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

// A mouse event on the tray icon, as far as the desktop reports one.
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kNone, kLeft, kRight, kMiddle };
  Kind kind;
  Button button = Button::kNone;
  bool button_up = false;  // clicks: the button went up rather than down
};

// The tray icon's menu. Main thread only.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  virtual Status set_text(std::string_view entry_id, std::string text) = 0;
};

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  bool menu_on_left_click = false;
  std::function<void(std::string_view entry_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// The icon in the desktop's notification area; it goes away when destroyed.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Builds tray menus and icons. Main thread only. The icon shows the shell's
// default window icon when one is set.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual Result<std::shared_ptr<TrayMenu>> create_menu(std::vector<TrayMenuEntry> entries) = 0;
  virtual Result<std::unique_ptr<TrayIcon>> create_icon(TrayIconSpec spec,
                                                        std::shared_ptr<TrayMenu> menu) = 0;
};

// ------------------------------------------------------------------ assets
// One answer of the application origin (the embedded front end).
struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;  // decompressed bytes
};

// `path` is the raw request path (may carry a query or fragment, may be
// percent-encoded); `navigation` is true when the request accepts text/html.
using AssetServer = std::function<AssetResponse(std::string_view path, bool navigation)>;

// -------------------------------------------------------------------- IPC
// A reply to one invoke: resolve with JSON or reject with a plain text.
// Safe to call from any thread, exactly once.
using Reply = std::function<void(Result<Json>)>;

struct InvokeRequest {
  std::string command;
  Json args;  // whatever the page passed; null when nothing was passed
  std::string window;
};

// The program's command handler. Returns false when it does not know the
// command; the shell then rejects with "Command <name> not found".
using CommandHandler = std::function<bool(const InvokeRequest&, Reply)>;

using EventHandler = std::function<void(const Json& payload)>;
using ListenerId = std::uint64_t;

// ---------------------------------------------------------------- the app
class App {
 public:
  virtual ~App() = default;
  // Runs `task` on the main thread. Safe to call from any thread.
  virtual void dispatch(std::function<void()> task) = 0;
  // Ends the event loop; `run` then returns `status`.
  virtual void exit(int status) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;

  // Events reach every native listener and every page. Main thread only.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual ListenerId listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;
};

// A platform facility (single instance, deep links, notifications, updater,
// autostart). Facilities start in registration order, before the window.
// A facility may end start-up by calling App::exit (a second instance that
// handed over to the first); the backend then returns that status at once,
// without creating any window or tray icon.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  virtual Status start(App& app) = 0;
  // The area of the "plugin:<area>|<command>" commands this facility answers
  // for pages; empty when it answers none.
  virtual std::string_view plugin_area() const { return {}; }
  // Answers one of its page commands, after the capability check passed.
  virtual Result<Json> invoke(std::string_view command, const Json& args);
};

// Which of the shell's own "plugin:<area>|<command>" commands the page may call.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // "<area>:<command>" or "<area>:default"
};

struct AppSpec {
  std::string identifier;
  std::string product_name;
  std::string version;
  WindowConfig main_window;
  std::vector<Capability> capabilities;
  AssetServer assets;
  std::vector<std::unique_ptr<Facility>> facilities;
  // Called once on the main thread after the main window exists. An error ends start-up.
  std::function<Status(App&)> setup;
  std::function<void(App&, Window&, WindowEvent&)> on_window_event;
  CommandHandler commands;
  // Called once on the main thread when the event loop has ended (or start-up
  // failed after setup began), while the app still exists: parts that outlive
  // the app let go of it here.
  std::function<void(App&)> on_exit;
  // Receives the web and mail links pages may not load themselves; the
  // system's default handler opens them.
  std::function<Status(const std::string& url)> open_externally;
  // Decides every navigation of a view; navigation_verdict when empty.
  std::function<NavigationVerdict(std::string_view url, bool new_window)> navigation;
  // Where the web engine keeps local storage and caches.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // Let WebKitWebDriver drive the window; nothing else changes with it.
  bool automation = false;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts the facilities, creates the main window, calls setup and runs the
  // event loop until App::exit. An error means start-up failed.
  virtual Result<int> run(AppSpec spec) = 0;
};

}  // namespace skivra::shell
