/*
 * Runs the shell with no display: windows, tray and event loop are in-memory state that a driver
 * can inspect and steer. Every HeadlessWindow getter goes through read and every setter through
 * change, and both ask failure first, which records the call and can throw, return an injected
 * error, or let a set number of calls succeed before failing. HeadlessTray records calls the same
 * way, keeps one current menu and icon, and fires the icon spec's callbacks through choose and
 * mouse. HeadlessApp forwards to HeadlessBackend, whose run starts facilities, makes the main
 * window, calls setup and the drive hook, then drains queued tasks until an exit status is set.
 */
#include "shell/headless/headless_backend.hpp"

#include <cmath>
#include <stdexcept>

namespace skivra::shell::headless {

// The stored size is physical: 800 by 600 at scale 1.5 gives 1200 by 900, and a width of 101 at
// 1.25 rounds 126.25 to 126.
HeadlessWindow::HeadlessWindow(const WindowConfig& config, double scale_factor)
    : Window(config.label),
      config_(config),
      scale_factor_(scale_factor),
      visible_(config.visible),
      size_{static_cast<std::uint32_t>(std::lround(config.width * scale_factor)),
            static_cast<std::uint32_t>(std::lround(config.height * scale_factor))} {}

// An empty error removes the injection; succeed_first is how many calls pass before it starts
// failing.
void HeadlessWindow::fail(const std::string& operation, std::string error, int succeed_first) {
  if (error.empty()) {
    failures_.erase(operation);
  } else {
    failures_[operation] = Failure{std::move(error), succeed_first};
  }
}

void HeadlessWindow::raise(const std::string& operation, std::string what) {
  if (what.empty()) {
    raises_.erase(operation);
  } else {
    raises_[operation] = std::move(what);
  }
}

std::optional<std::string> HeadlessWindow::failure(const std::string& operation) const {
  // Every call is recorded, even one that then throws; an injected throw takes precedence over an
  // injected error.
  calls_.push_back(operation);
  if (const auto it = raises_.find(operation); it != raises_.end()) {
    throw std::runtime_error(it->second);
  }
  const auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  // With succeed_first at 2 the first two calls pass and every later one fails, as the counter
  // stays at 0.
  if (it->second.succeed_first > 0) {
    --it->second.succeed_first;
    return std::nullopt;
  }
  return it->second.error;
}

template <class T>
Result<T> HeadlessWindow::read(const std::string& operation, T value) const {
  if (auto error = failure(operation)) return std::unexpected(*error);
  return value;
}

Status HeadlessWindow::change(const std::string& operation, const std::function<void()>& apply) {
  if (auto error = failure(operation)) return std::unexpected(*error);
  // Runs only on success, so a failed setter leaves the window's state unchanged.
  apply();
  return {};
}

Status HeadlessWindow::show_impl() {
  return change("show", [this] { visible_ = true; });
}
Status HeadlessWindow::hide_impl() {
  return change("hide", [this] {
    visible_ = false;
    // Hiding also drops focus.
    focused_ = false;
  });
}
Result<bool> HeadlessWindow::is_visible_impl() const { return read("is_visible", visible_); }
Status HeadlessWindow::unminimize_impl() {
  return change("unminimize", [this] { minimized_ = false; });
}
Status HeadlessWindow::set_focus_impl() {
  return change("set_focus", [this] { focused_ = true; });
}
Result<Position> HeadlessWindow::outer_position_impl() const {
  return read("outer_position", position_);
}
Status HeadlessWindow::set_outer_position_impl(Position p) {
  return change("set_outer_position", [this, p] { position_ = p; });
}
Result<Size> HeadlessWindow::inner_size_impl() const { return read("inner_size", size_); }
Status HeadlessWindow::set_inner_size_impl(Size s) {
  return change("set_inner_size", [this, s] { size_ = s; });
}
Result<Size> HeadlessWindow::outer_size_impl() const {
  // The outer size is the inner size plus the frame.
  return read("outer_size", Size{size_.width + frame_.width, size_.height + frame_.height});
}
Result<bool> HeadlessWindow::is_maximized_impl() const { return read("is_maximized", maximized_); }
Status HeadlessWindow::set_maximized_impl(bool on) {
  return change("set_maximized", [this, on] { maximized_ = on; });
}
Result<bool> HeadlessWindow::is_fullscreen_impl() const {
  return read("is_fullscreen", fullscreen_);
}
Status HeadlessWindow::set_fullscreen_impl(bool on) {
  return change("set_fullscreen", [this, on] { fullscreen_ = on; });
}
Result<bool> HeadlessWindow::is_resizable_impl() const { return read("is_resizable", resizable_); }
Status HeadlessWindow::set_resizable_impl(bool on) {
  return change("set_resizable", [this, on] { resizable_ = on; });
}
Result<bool> HeadlessWindow::is_always_on_top_impl() const {
  return read("is_always_on_top", always_on_top_);
}
Status HeadlessWindow::set_always_on_top_impl(bool on) {
  return change("set_always_on_top", [this, on] { always_on_top_ = on; });
}
Result<double> HeadlessWindow::scale_factor_impl() const {
  return read("scale_factor", scale_factor_);
}
Result<std::optional<Monitor>> HeadlessWindow::current_monitor_impl() const {
  return read("current_monitor", monitor_);
}

class HeadlessTray::Menu : public TrayMenu {
 public:
  Menu(HeadlessTray& tray, std::vector<TrayMenuEntry> entries)
      : tray_(tray), entries_(std::move(entries)) {}
  Status set_text(std::string_view entry_id, std::string text) override {
    // An injected set_text failure comes before the lookup, so it fails even for a valid id.
    if (auto error = tray_.failure("set_text")) return std::unexpected(*error);
    for (auto& entry : entries_) {
      // Separators are skipped and only the first entry with the id is changed.
      if (!entry.separator && entry.id == entry_id) {
        entry.text = std::move(text);
        return {};
      }
    }
    return std::unexpected("No menu entry " + std::string(entry_id));
  }
  const std::vector<TrayMenuEntry>& entries() const { return entries_; }

 private:
  HeadlessTray& tray_;
  std::vector<TrayMenuEntry> entries_;
};

class HeadlessTray::Icon : public TrayIcon {
 public:
  Icon(HeadlessTray& tray, TrayIconSpec spec) : tray_(tray), spec_(std::move(spec)) {}
  ~Icon() override {
    // Clears the tray's pointer only if it still names this icon, so a newer icon is left in
    // place.
    if (tray_.icon_ == this) tray_.icon_ = nullptr;
  }
  const TrayIconSpec& spec() const { return spec_; }

 private:
  HeadlessTray& tray_;
  TrayIconSpec spec_;
};

std::optional<std::string> HeadlessTray::failure(const std::string& operation) {
  // Unlike the window version, this neither throws nor counts down; an injected error fails every
  // call.
  calls.push_back(operation);
  const auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void HeadlessTray::fail(const std::string& operation, std::string error) {
  if (error.empty()) {
    failures_.erase(operation);
  } else {
    failures_[operation] = std::move(error);
  }
}

Result<std::shared_ptr<TrayMenu>> HeadlessTray::create_menu(std::vector<TrayMenuEntry> entries) {
  if (auto error = failure("create_menu")) return std::unexpected(*error);
  // Replaces any earlier menu, so create_icon accepts only the latest one.
  menu_ = std::make_shared<Menu>(*this, std::move(entries));
  return menu_;
}

Result<std::unique_ptr<TrayIcon>> HeadlessTray::create_icon(TrayIconSpec spec,
                                                            std::shared_ptr<TrayMenu> menu) {
  if (auto error = failure("create_icon")) return std::unexpected(*error);
  if (menu != menu_) return std::unexpected(std::string("The menu is not this tray's"));
  auto icon = std::make_unique<Icon>(*this, std::move(spec));
  // A pointer without ownership; the icon's destructor clears it.
  icon_ = icon.get();
  return icon;
}

std::vector<TrayMenuEntry> HeadlessTray::entries() const {
  return menu_ ? menu_->entries() : std::vector<TrayMenuEntry>{};
}

const TrayIconSpec* HeadlessTray::icon() const { return icon_ ? &icon_->spec() : nullptr; }

// Does nothing when there is no icon or no callback.
void HeadlessTray::choose(std::string_view entry_id) const {
  if (icon_ && icon_->spec().on_menu) icon_->spec().on_menu(entry_id);
}

void HeadlessTray::mouse(const TrayIconEvent& event) const {
  if (icon_ && icon_->spec().on_icon) icon_->spec().on_icon(event);
}

void HeadlessApp::dispatch(std::function<void()> task) {
  // Locked because dispatch may be called from any thread, as invoke's replies are.
  std::lock_guard lock(backend_.tasks_mutex_);
  backend_.tasks_.push_back(std::move(task));
}

// Only sets the status; run_pending stops before its next task.
void HeadlessApp::exit(int status) { backend_.exit_status_ = status; }

Window* HeadlessApp::window(std::string_view label) { return backend_.window(label); }

std::vector<Monitor> HeadlessApp::monitors() const { return backend_.monitors; }

std::optional<Monitor> HeadlessApp::primary_monitor() const {
  if (backend_.monitors.empty()) return std::nullopt;
  return backend_.monitors.front();
}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
  // Listeners run first, then the event is recorded as one sent to the page.
  backend_.events_.dispatch(event, payload);
  backend_.page_events.emplace_back(std::string(event), payload);
}

ListenerId HeadlessApp::listen(std::string event, EventHandler handler) {
  return backend_.events_.listen(std::move(event), std::move(handler));
}

void HeadlessApp::unlisten(ListenerId id) { backend_.events_.unlisten(id); }

HeadlessWindow* HeadlessBackend::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<int> HeadlessBackend::run(AppSpec spec) {
  spec_ = std::move(spec);
  router_ = std::make_unique<InvokeRouter>(spec_, app_);
  for (const auto& facility : spec_.facilities) {
    const std::string name(facility->name());
    // A name listed in facility_failures fails before that facility starts; those already started
    // stay in started_facilities.
    if (const auto it = facility_failures.find(name); it != facility_failures.end()) {
      return std::unexpected(it->second);
    }
    if (auto started = facility->start(app_); !started) return std::unexpected(started.error());
    started_facilities.push_back(name);
    // Exiting here returns before the main window exists and without calling on_exit.
    if (exit_status_) return *exit_status_;  // a facility may end the process (hand-over)
  }
  windows_.emplace(spec_.main_window.label,
                   std::make_unique<HeadlessWindow>(spec_.main_window, scale_factor));
  // As in a real backend, parts that outlive the app let go of it at the end.
  const auto ended = [this] {
    if (spec_.on_exit) spec_.on_exit(app_);
  };
  if (spec_.setup) {
    if (auto set_up = spec_.setup(app_); !set_up) {
      ended();
      return std::unexpected(set_up.error());
    }
  }
  // The driver runs after setup and before the queue is drained.
  if (drive_) drive_(*this);
  run_pending();
  ended();
  // Draining the queue without anyone calling exit is reported as an error.
  if (!exit_status_) return std::unexpected(std::string("event loop ran out of work without exit"));
  return *exit_status_;
}

std::optional<std::function<void()>> HeadlessBackend::next_task() {
  std::lock_guard lock(tasks_mutex_);
  if (tasks_.empty()) return std::nullopt;
  auto task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void HeadlessBackend::run_pending() {
  // The status is checked before each task, so tasks queued after exit stay in the queue.
  while (!exit_status_) {
    auto task = next_task();
    if (!task) return;
    (*task)();
  }
}

Result<Json> HeadlessBackend::invoke(const std::string& command, Json args) {
  // Shared so the router's callback and the queued task can fill it after this frame has moved on.
  auto reply = std::make_shared<std::optional<Result<Json>>>();
  router_->route(InvokeRequest{command, std::move(args), std::string(spec_.main_window.label)},
                 [this, reply](Result<Json> r) {
                   // Replies may come from any thread; land them on the main thread.
                   app_.dispatch([reply, r = std::move(r)]() mutable { *reply = std::move(r); });
                 });
  // The reply is seen only if it is queued before the queue runs dry; one sent later from another
  // thread ends as no reply.
  run_pending();
  if (!reply->has_value()) return std::unexpected(std::string("no reply"));
  return std::move(**reply);
}

AssetResponse HeadlessBackend::request(std::string_view path, bool navigation) const {
  return spec_.assets(path, navigation);
}

void HeadlessBackend::request_close(std::string_view label) {
  HeadlessWindow* target = window(label);
  if (target == nullptr) return;
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  if (spec_.on_window_event) spec_.on_window_event(app_, *target, event);
  // The window is erased unless the handler set prevent_default.
  if (!event.prevent_default) windows_.erase(windows_.find(label));
}

}  // namespace skivra::shell::headless
