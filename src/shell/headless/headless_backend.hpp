// An in-memory shell for unit tests: records what the program asks, fakes
// window geometry and monitors, and fails any window operation on request.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "shell/event_bus.hpp"
#include "shell/invoke_router.hpp"
#include "shell/shell.hpp"

namespace skivra::shell::headless {

class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(const WindowConfig& config, double scale_factor);

  // Makes the named operation ("show", "outer_position", "set_maximized", ...)
  // fail with `error` until cleared with an empty text; the first
  // `succeed_first` calls from now on still succeed.
  void fail(const std::string& operation, std::string error, int succeed_first = 0);
  // Makes the named operation throw std::runtime_error(what), as a backend
  // fault would, until cleared with an empty text.
  void raise(const std::string& operation, std::string what);
  // Every operation called, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  void minimize() { minimized_ = true; }
  bool minimized() const { return minimized_; }
  bool focused() const { return focused_; }
  const WindowConfig& config() const { return config_; }
  void set_monitor(std::optional<Monitor> monitor) { monitor_ = std::move(monitor); }
  // What the window frame adds to the inner size; none by default.
  void set_frame(Size frame) { frame_ = frame; }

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
  std::optional<std::string> failure(const std::string& operation) const;
  template <class T>
  Result<T> read(const std::string& operation, T value) const;
  Status change(const std::string& operation, const std::function<void()>& apply);

  WindowConfig config_;
  double scale_factor_;
  mutable std::vector<std::string> calls_;
  struct Failure {
    std::string error;
    int succeed_first = 0;
  };
  mutable std::map<std::string, Failure> failures_;
  std::map<std::string, std::string> raises_;
  bool visible_;
  bool minimized_ = false;
  bool focused_ = false;
  Position position_{100, 100};
  Size size_;
  Size frame_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool resizable_ = true;
  bool always_on_top_ = false;
  std::optional<Monitor> monitor_;
};

// A tray that keeps its menu in memory. Tests read the entries, pick menu
// entries and click the icon; "create_menu", "create_icon" and "set_text"
// fail on request.
class HeadlessTray : public TrayHost {
 public:
  Result<std::shared_ptr<TrayMenu>> create_menu(std::vector<TrayMenuEntry> entries) override;
  Result<std::unique_ptr<TrayIcon>> create_icon(TrayIconSpec spec,
                                                std::shared_ptr<TrayMenu> menu) override;

  void fail(const std::string& operation, std::string error);
  // The menu's entries as they are now; empty before a menu exists.
  std::vector<TrayMenuEntry> entries() const;
  // The live icon's spec; null when there is none.
  const TrayIconSpec* icon() const;
  // What a user does to the icon. No effect without a live icon.
  void choose(std::string_view entry_id) const;
  void mouse(const TrayIconEvent& event) const;
  // Every operation called, in order.
  std::vector<std::string> calls;

 private:
  class Menu;
  class Icon;
  std::optional<std::string> failure(const std::string& operation);

  std::map<std::string, std::string> failures_;
  std::shared_ptr<Menu> menu_;
  Icon* icon_ = nullptr;  // owned by whoever created it
};

class HeadlessBackend;

class HeadlessApp : public App {
 public:
  explicit HeadlessApp(HeadlessBackend& backend) : backend_(backend) {}
  void dispatch(std::function<void()> task) override;
  void exit(int status) override;
  Window* window(std::string_view label) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  void emit(std::string_view event, const Json& payload) override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;

 private:
  HeadlessBackend& backend_;
};

// run() starts the facilities, makes the windows, calls setup, then hands
// control to `drive` (on the main thread) and runs queued tasks until exit.
class HeadlessBackend : public Backend {
 public:
  using Drive = std::function<void(HeadlessBackend&)>;
  explicit HeadlessBackend(Drive drive = nullptr) : drive_(std::move(drive)) {}

  Result<int> run(AppSpec spec) override;

  HeadlessApp& app() { return app_; }
  HeadlessWindow* window(std::string_view label);
  const AppSpec& spec() const { return spec_; }

  // Invokes a command the way a page does and runs the loop until it replies.
  Result<Json> invoke(const std::string& command, Json args = nullptr);
  // Asks the shell to serve `path` from the application origin.
  AssetResponse request(std::string_view path, bool navigation = true) const;
  // A user's close request on a window; the window is destroyed unless vetoed.
  void request_close(std::string_view label);
  // Runs queued main-thread tasks until none is left or exit was requested.
  void run_pending();

  // What the program did.
  std::vector<std::string> started_facilities;
  std::vector<std::pair<std::string, Json>> page_events;
  std::vector<Monitor> monitors{Monitor{"Xvfb", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
  double scale_factor = 1.0;
  // Makes the named facility fail to start.
  std::map<std::string, std::string> facility_failures;

 private:
  friend class HeadlessApp;
  std::optional<std::function<void()>> next_task();

  Drive drive_;
  AppSpec spec_;
  HeadlessApp app_{*this};
  EventBus events_;
  std::unique_ptr<InvokeRouter> router_;
  std::map<std::string, std::unique_ptr<HeadlessWindow>, std::less<>> windows_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_status_;
};

}  // namespace skivra::shell::headless
