/*
 * Runs the application on the GTK main loop. GtkBackend::run marks the calling thread as the main
 * thread, initialises GTK and runs a GtkApp, which lives on its stack. GtkApp::run installs
 * SIGTERM and SIGINT handlers, starts each facility, builds the WebHost and creates the main
 * window, then calls the setup hook and runs the loop until exit() quits it. Windows are kept by
 * label. GTK signals on each window call back into the app, which passes them to the window-event
 * hook and exits with status 0 when the last window is destroyed. Teardown runs on_exit once and
 * then silences every hook.
 */
#include "shell/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <map>
#include <vector>

#include "shell/event_bus.hpp"
#include "shell/gtk/app_request.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/web_host.hpp"
#include "shell/invoke_router.hpp"

namespace skivra::shell::gtk {
namespace {

inline constexpr std::string_view kNoDisplay = "Failed to open a display";

class GtkApp final : public App {
 public:
  explicit GtkApp(AppSpec spec)
      : spec_(std::move(spec)), router_(spec_, *this), loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  Result<int> run();

  void dispatch(std::function<void()> task) override { post_to_main(std::move(task)); }
  void exit(int status) override;
  Window* window(std::string_view label) override;
  std::vector<Monitor> monitors() const override { return list_monitors(); }
  std::optional<Monitor> primary_monitor() const override { return gtk::primary_monitor(); }
  void emit(std::string_view event, const Json& payload) override;
  ListenerId listen(std::string event, EventHandler handler) override {
    return bus_.listen(std::move(event), std::move(handler));
  }
  void unlisten(ListenerId id) override { bus_.unlisten(id); }

 private:
  Status create_window(const WindowConfig& config);
  GtkShellWindow* window_of(WebKitWebView* view);
  void window_event(GtkShellWindow& window, WindowEvent::Kind kind, bool* vetoed = nullptr);
  // A user's or a page's close request; the window goes unless the hook vetoes it.
  void request_close(GtkShellWindow& window);
  void destroyed(GtkShellWindow& window);
  void teardown();

  AppSpec spec_;
  InvokeRouter router_;
  EventBus bus_;
  std::unique_ptr<WebHost> web_;
  // The transparent comparator lets window() look up a string_view label without building a
  // string. Destroyed windows stay in the map until teardown.
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
  std::vector<guint> signal_sources_;
  GMainLoop* loop_;       // lives as long as the app, so exit() may quit it from any thread
  bool leaving_ = false;  // run() is over: no hooks, no last-window exit
  // Atomic because exit() may be called from any thread.
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_status_{0};
};

GtkApp::~GtkApp() {
  teardown();
  g_main_loop_unref(loop_);
}

// The status is stored before the flag, so a thread that sees the flag set also reads the status.
// The referenced loop stays alive until the posted task has run.
void GtkApp::exit(int status) {
  exit_status_ = status;
  exit_requested_ = true;
  g_main_loop_quit(loop_);
  if (!on_main_thread()) {
    // A quit that lands just before the loop starts is lost; this one waits for it.
    post_to_main([loop = g_main_loop_ref(loop_)] {
      g_main_loop_quit(loop);
      g_main_loop_unref(loop);
    });
  }
}

// Returns nullptr both for an unknown label and for a window whose GtkWindow has already been
// destroyed.
Window* GtkApp::window(std::string_view label) {
  const auto found = windows_.find(label);
  if (found == windows_.end() || found->second->destroyed()) return nullptr;
  return found->second.get();
}

// Maps a web view back to its window with a linear scan. It returns nullptr for views that belong
// to no window.
GtkShellWindow* GtkApp::window_of(WebKitWebView* view) {
  for (auto& [label, window] : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

// In-process listeners always receive the event. Pages receive it only once the WebHost exists,
// and only in windows that are still alive.
void GtkApp::emit(std::string_view event, const Json& payload) {
  bus_.dispatch(event, payload);
  if (!web_) return;
  for (auto& [label, window] : windows_) {
    if (!window->destroyed()) web_->send_event(window->view(), event, payload);
  }
}

// The hook runs nothing once teardown has begun. A veto is honoured only for close requests;
// prevent_default on any other kind of event is ignored.
void GtkApp::window_event(GtkShellWindow& window, WindowEvent::Kind kind, bool* vetoed) {
  if (leaving_) return;
  WindowEvent event{kind};
  if (spec_.on_window_event) spec_.on_window_event(*this, window, event);
  if (vetoed != nullptr)
    *vetoed = kind == WindowEvent::Kind::kCloseRequested && event.prevent_default;
}

void GtkApp::request_close(GtkShellWindow& window) {
  bool vetoed = false;
  window_event(window, WindowEvent::Kind::kCloseRequested, &vetoed);
  // The destroyed check comes after the hook because the hook may already have destroyed the
  // window itself.
  if (!vetoed && !window.destroyed()) gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
}

// The window is marked first so the scan below counts it as gone. With two windows open,
// destroying one returns early at the other; destroying the second then calls exit(0).
void GtkApp::destroyed(GtkShellWindow& window) {
  window.mark_destroyed();
  if (leaving_) return;
  window_event(window, WindowEvent::Kind::kDestroyed);
  for (const auto& [label, other] : windows_) {
    if (!other->destroyed()) return;
  }
  exit(0);  // the last window is gone: nothing is left to show
}

Status GtkApp::create_window(const WindowConfig& config) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(widget), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  WebKitWebView* view = web_->create_view();
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto window = std::make_unique<GtkShellWindow>(config.label, GTK_WINDOW(widget), view);
  GtkShellWindow* self = window.get();
  windows_.emplace(config.label, std::move(window));
  if (spec_.automation) web_->set_automation_view(view);

  // Each connection gets its own Binding, which GLib deletes through the destroy notify when the
  // handler is disconnected.
  struct Binding {
    GtkApp* app;
    GtkShellWindow* window;
  };
  auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(
        widget, signal, callback, new Binding{this, self},
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
  };
  // Returning TRUE stops GTK's default handler from destroying the window, so only request_close
  // decides whether it goes.
  connect("delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* binding = static_cast<Binding*>(data);
            binding->app->request_close(*binding->window);
            return TRUE;  // request_close destroys the window itself when allowed
          }));
  connect("focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* binding = static_cast<Binding*>(data);
            binding->app->window_event(*binding->window, WindowEvent::Kind::kFocused);
            return FALSE;
          }));
  connect("focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* binding = static_cast<Binding*>(data);
            binding->app->window_event(*binding->window, WindowEvent::Kind::kUnfocused);
            return FALSE;
          }));
  connect("destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* binding = static_cast<Binding*>(data);
            binding->app->destroyed(*binding->window);
          }));

  // Realised even when hidden, so monitor and state queries have a surface.
  gtk_widget_realize(widget);
  // The route is appended after the app scheme and host with a single slash between them.
  const std::string uri =
      std::string(kAppScheme) + "://" + std::string(kAppHost) + "/" + config.route;
  webkit_web_view_load_uri(view, uri.c_str());
  if (config.visible) gtk_widget_show(widget);
  return {};
}

// The order matters. Signal handlers come first, then facilities, then the WebHost, the main
// window and the setup hook. An error at any step is returned before the loop ever runs.
Result<int> GtkApp::run() {
  // Installed first, so a termination during start-up still ends in order.
  for (const int signal : {SIGTERM, SIGINT}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  for (const auto& facility : spec_.facilities) {
    if (auto started = facility->start(*this); !started) return std::unexpected(started.error());
    // A facility may call exit(). In that case run returns its status without creating any window.
    if (exit_requested_) return exit_status_.load();  // e.g. handed over to a running instance
  }

  WebHost::Hooks hooks;
  hooks.invoke = [this](WebKitWebView* view, InvokeRequest request, Reply reply) {
    GtkShellWindow* window = window_of(view);
    // A request from a view that belongs to no window is routed with an empty window label.
    request.window = window != nullptr ? std::string(window->label()) : std::string();
    router_.route(request, std::move(reply));
  };
  hooks.close = [this](WebKitWebView* view) {
    if (GtkShellWindow* window = window_of(view)) request_close(*window);
  };
  auto web = WebHost::create(spec_, std::move(hooks));
  if (!web) return std::unexpected(web.error());
  web_ = std::move(*web);

  if (auto made = create_window(spec_.main_window); !made) return std::unexpected(made.error());
  if (spec_.setup) {
    if (auto set_up = spec_.setup(*this); !set_up) return std::unexpected(set_up.error());
  }

  // If exit was requested during setup, the loop is skipped, because a quit before the loop starts
  // would otherwise be lost.
  if (!exit_requested_) g_main_loop_run(loop_);
  return exit_status_.load();
}

// Only the destructor calls this. The signal sources carry `this`, so they are removed before the
// app goes away. Destroying the widgets fires their destroy handlers, which now only mark each
// window as destroyed. Clearing the map then releases each window's GTK reference before the
// WebHost is reset.
void GtkApp::teardown() {
  // Long-lived parts let go of the app while it still exists.
  if (spec_.on_exit && !leaving_) spec_.on_exit(*this);
  leaving_ = true;
  for (const guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  for (auto& [label, window] : windows_) {
    if (!window->destroyed()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  }
  windows_.clear();
  web_.reset();
}

class GtkBackend final : public Backend {
 public:
  GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // gtk_init_check fails when no display can be opened, and run then returns kNoDisplay. The app's
  // destructor tears everything down before this returns.
  Result<int> run(AppSpec spec) override {
    mark_main_thread();
    if (!gtk_init_check(&argc_, &argv_)) return std::unexpected(std::string(kNoDisplay));
    GtkApp app(std::move(spec));
    return app.run();
  }

 private:
  int argc_;
  char** argv_;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv) {
  return std::make_unique<GtkBackend>(argc, argv);
}

}  // namespace skivra::shell::gtk
