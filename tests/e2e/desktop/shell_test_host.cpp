// A small program around the GTK shell for its end-to-end tests: fixture
// pages served from memory, commands that resolve, reject, answer late from
// another thread or emit events, and window operations on request.
//
//   shell_test_host [--data-dir DIR] [--route ROUTE] [--hidden]
//                   [--fail-facility TEXT] [--bench-ipc] [--load-web-pages]
// --load-web-pages lets http(s) pages load in the view instead of going to the
// system's handler, so tests can see that such a page reaches no command.
// SKIVRA_AUTOMATION=1 lets WebKitWebDriver drive the window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_backend.hpp"

namespace {

using skivra::shell::App;
using skivra::shell::AssetResponse;
using skivra::shell::Json;
using skivra::shell::Reply;
using skivra::shell::Result;
using skivra::shell::Status;
using skivra::shell::Window;

// Exit code for when the backend's run returns an error instead of an exit status, so a test can
// tell a failed start-up from a status the page passed to "exit", unless the page chose 101
// itself.
constexpr int kStartupFailed = 101;

// Built once, on the first call, as a function-local static. Keys are absolute paths with a
// leading slash, and serve looks them up after cutting the query and fragment.
const std::map<std::string, std::string, std::less<>>& fixture_files() {
  static const std::map<std::string, std::string, std::less<>> files = {
      {"/index.html",
       "<!doctype html><html><head><title>Root page</title>"
       "<script src=\"/main.js\"></script></head><body>root</body></html>"},
      {"/app/main.html",
       "<!doctype html><html><head><title>Main page</title>"
       "<script src=\"/main.js\"></script>"
       "<script type=\"module\" src=\"/module.mjs\"></script></head>"
       "<body>main</body></html>"},
      {"/main.js", "window.mainScriptRan = true;\n"},
      {"/module.mjs", "export const answer = 42;\nwindow.moduleRan = true;\n"},
      {"/data.json", "{\"hello\":\"world\"}"},
      // Times 1000 sequential invokes; the host reports what it saw.
      {"/bench.html",
       "<!doctype html><html><head><title>IPC bench</title></head><body><script>\n"
       "addEventListener('load', async () => {\n"
       "  const ipc = window.__SKIVRA_IPC__;\n"
       "  const start = performance.now();\n"
       "  for (let i = 0; i < 1000; i += 1) await ipc.invoke('bench_ping', { i });\n"
       "  await ipc.invoke('bench_done', { pageTotalMs: performance.now() - start });\n"
       "});\n"
       "</script></body></html>"},
  };
  return files;
}

// The extension is taken from the last dot anywhere in the path. For "/module.mjs" that is ".mjs",
// which gives text/javascript. A path without a dot gets an empty extension and falls through to
// application/octet-stream.
std::string mime_of(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// Resolution: cut at the first '?' or '#', map "" or "/" to "/index.html", then try the exact path
// and then the path plus ".html". For example, "/app/main?x=1" becomes "/app/main", misses, and
// matches "/app/main.html". A navigation that still misses gets the root page with status 200; any
// other miss gets 404.
AssetResponse serve(std::string_view raw, bool navigation) {
  std::string path(raw.substr(0, raw.find_first_of("?#")));
  if (path.empty() || path == "/") path = "/index.html";
  const auto& files = fixture_files();
  for (const std::string& candidate : {path, path + ".html"}) {
    if (const auto found = files.find(candidate); found != files.end()) {
      return {200, mime_of(candidate), found->second};
    }
  }
  // The find cannot fail here, because "/index.html" is always in the fixture map.
  if (navigation) return {200, "text/html", files.find("/index.html")->second};
  return {404, "text/plain", "not found"};
}

// Returns an empty string when args is not an object, or the key is missing or not a string. So
// "fail" without a message rejects with "", and a window call without "op" reports "unknown window
// op ".
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

// A missing key or args that is not an object both read as false. So "maximize" without "on"
// unmaximizes.
bool bool_arg(const Json& args, const char* key) {
  return args.is_object() && args.value(key, false);
}

// A failed query becomes {"error": message} instead of failing the whole reply. This lets
// window_state report every other field.
template <class T>
Json or_error(const Result<T>& value) {
  if (!value) return Json{{"error", value.error()}};
  return Json(*value);
}

Json describe(const skivra::shell::Monitor& m) {
  return Json{{"name", m.name},
              {"x", m.position.x},
              {"y", m.position.y},
              {"width", m.size.width},
              {"height", m.size.height},
              {"workX", m.work_position.x},
              {"workY", m.work_position.y},
              {"workWidth", m.work_size.width},
              {"workHeight", m.work_size.height},
              {"scale", m.scale_factor}};
}

// Flags that fail come back as error objects. Position and sizes that fail are left out of the
// object entirely.
Json window_state(Window& w) {
  Json state = Json::object();
  state["visible"] = or_error(w.is_visible());
  if (auto p = w.outer_position()) state["position"] = Json{{"x", p->x}, {"y", p->y}};
  if (auto s = w.inner_size()) state["size"] = Json{{"width", s->width}, {"height", s->height}};
  if (auto s = w.outer_size()) {
    state["outerSize"] = Json{{"width", s->width}, {"height", s->height}};
  }
  state["maximized"] = or_error(w.is_maximized());
  state["fullscreen"] = or_error(w.is_fullscreen());
  state["resizable"] = or_error(w.is_resizable());
  state["alwaysOnTop"] = or_error(w.is_always_on_top());
  state["scale"] = or_error(w.scale_factor());
  // The first test checks that the query succeeded, the second that it found a monitor. Only then
  // is the monitor described.
  if (auto m = w.current_monitor(); m && *m) state["monitor"] = describe(**m);
  return state;
}

// Looks up the "main" window on every call. "state" and "monitors" return data. Every other known
// op returns null on success or the backend's error text.
Result<Json> window_op(App& app, const Json& args) {
  Window* w = app.window("main");
  if (w == nullptr) return std::unexpected(std::string("Main window not found"));
  const std::string op = text_arg(args, "op");
  const bool on = bool_arg(args, "on");
  Status done;
  if (op == "state") return window_state(*w);
  if (op == "monitors") {
    Json all = Json::array();
    for (const auto& m : app.monitors()) all.push_back(describe(m));
    const auto primary = app.primary_monitor();
    return Json{{"all", all}, {"primary", primary ? describe(*primary) : Json(nullptr)}};
  }
  if (op == "show") {
    done = w->show();
  } else if (op == "hide") {
    done = w->hide();
  } else if (op == "focus") {
    done = w->set_focus();
  } else if (op == "unminimize") {
    done = w->unminimize();
  } else if (op == "move") {
    // Missing coordinates default to 0. The 0u defaults make width and height unsigned.
    done = w->set_outer_position({args.value("x", 0), args.value("y", 0)});
  } else if (op == "resize") {
    done = w->set_inner_size({args.value("width", 0u), args.value("height", 0u)});
  } else if (op == "maximize") {
    done = w->set_maximized(on);
  } else if (op == "fullscreen") {
    done = w->set_fullscreen(on);
  } else if (op == "resizable") {
    done = w->set_resizable(on);
  } else if (op == "above") {
    done = w->set_always_on_top(on);
  } else {
    return std::unexpected("unknown window op " + op);
  }
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

struct Options {
  std::string data_dir;
  std::string route = "app/main";
  bool hidden = false;
  std::string fail_facility;
  bool bench_ipc = false;
  bool load_web_pages = false;
};

// Unknown arguments are skipped. A value flag given last, with nothing after it, is skipped too.
// Order matters: "--bench-ipc --route X" loads X, because the later flag overwrites the bench
// route.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data-dir" && has_value) {
      options.data_dir = argv[++i];
    } else if (arg == "--route" && has_value) {
      options.route = argv[++i];
    } else if (arg == "--hidden") {
      options.hidden = true;
    } else if (arg == "--fail-facility" && has_value) {
      options.fail_facility = argv[++i];
    } else if (arg == "--load-web-pages") {
      options.load_web_pages = true;
    } else if (arg == "--bench-ipc") {
      options.bench_ipc = true;
      options.route = "bench.html";
    }
  }
  return options;
}

// A facility whose start always fails with the text from --fail-facility. It lets tests see how
// the shell handles a facility that cannot start.
class FailingFacility final : public skivra::shell::Facility {
 public:
  explicit FailingFacility(std::string error) : error_(std::move(error)) {}
  std::string_view name() const override { return "failing"; }
  Status start(App&) override { return std::unexpected(error_); }

 private:
  std::string error_;
};

// Arrival times of bench pings: consecutive arrivals of sequential invokes
// are one full round trip apart.
struct Bench {
  std::vector<std::chrono::steady_clock::time_point> arrivals;

  // `page_total_ms`: the page's own clock over all invokes (coarse, so
  // only the mean is worth printing).
  void report(double page_total_ms) const {
    // N arrivals give N-1 gaps, in microseconds. With fewer than two arrivals nothing is printed.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      gaps.push_back(
          std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    }
    if (gaps.empty()) return;
    std::sort(gaps.begin(), gaps.end());
    // Picks a quantile by truncated index q*(n-1). With 999 gaps, the median is element 499 and
    // p99 is element 988 of the sorted gaps.
    const auto at = [&](double q) { return gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
    // page_mean turns the page's total milliseconds into microseconds per invoke. For example, 500
    // ms over 1000 arrivals prints 500.0.
    std::printf(
        "ipc_round_trip_us invokes=%zu median=%.1f p10=%.1f p90=%.1f p99=%.1f "
        "page_mean=%.1f\n",
        arrivals.size(), at(0.5), at(0.1), at(0.9), at(0.99),
        page_total_ms * 1000.0 / static_cast<double>(arrivals.size()));
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Automation is turned on only when the variable is exactly "1".
  const char* automation = std::getenv("SKIVRA_AUTOMATION");

  skivra::shell::AppSpec spec;
  spec.identifier = "io.skivra.shelltest";
  spec.product_name = "Shell Test";
  spec.version = "1.2.3";
  // An 800x600 window labelled "main" that starts on the chosen route. It is shown unless --hidden
  // was given.
  spec.main_window = {"main", "Shell Test Host", options.route, 800, 600, !options.hidden};
  spec.capabilities = {{"default", {"main"}, {"app:default", "event:default"}}};
  spec.assets = serve;
  spec.automation = automation != nullptr && std::strcmp(automation, "1") == 0;
  // Data and cache go into separate subdirectories of the given directory. Without --data-dir the
  // spec leaves both unset.
  if (!options.data_dir.empty()) {
    spec.data_dir = options.data_dir + "/data";
    spec.cache_dir = options.data_dir + "/cache";
  }
  if (options.load_web_pages) {
    // Only same-window, non-mailto URLs that the default policy would open externally are loaded
    // in the view. New windows and mailto links keep the default verdict.
    spec.navigation = [](std::string_view url, bool new_window) {
      const auto verdict = skivra::shell::navigation_verdict(url, new_window);
      return verdict == skivra::shell::NavigationVerdict::kOpenExternally && !new_window &&
                     !url.starts_with("mailto:")
                 ? skivra::shell::NavigationVerdict::kLoad
                 : verdict;
    };
  }
  if (!options.fail_facility.empty()) {
    spec.facilities.push_back(std::make_unique<FailingFacility>(options.fail_facility));
  }

  // Shared pointers keep this state reachable from both closures after spec is moved into the
  // backend.
  auto native_events = std::make_shared<Json>(Json::array());
  auto bench = std::make_shared<Bench>();
  // Commands only arrive after setup, which hands over the app.
  auto app_slot = std::make_shared<App*>(nullptr);
  // Publishes the app for the command handler. It also records every "page-event" payload so
  // "native_events" can return them later.
  spec.setup = [native_events, app_slot](App& app) -> Status {
    *app_slot = &app;
    app.listen("page-event",
               [native_events](const Json& payload) { native_events->push_back(payload); });
    return {};
  };
  // A close request on "main" is cancelled and the window is only hidden, so the process keeps
  // running. Requests for any other window are left alone.
  spec.on_window_event = [](App&, Window& window, skivra::shell::WindowEvent& event) {
    if (event.kind == skivra::shell::WindowEvent::Kind::kCloseRequested &&
        window.label() == "main") {
      event.prevent_default = true;
      (void)window.hide();
    }
  };
  spec.commands = [app_slot, native_events, bench](const skivra::shell::InvokeRequest& request,
                                                   Reply reply) {
    // Dereferences the pointer set in setup, which has always run by the time a command arrives.
    App& app = **app_slot;
    const Json& args = request.args;
    const std::string& name = request.command;
    if (name == "echo") {
      reply(args);
    } else if (name == "fail") {
      reply(std::unexpected(text_arg(args, "message")));
    } else if (name == "later") {
      // Answers from a worker thread after the delay, or, with "viaDispatch",
      // hands the answer to the main thread first and announces it there.
      const int delay = args.is_object() ? args.value("delayMs", 0) : 0;
      const bool via_dispatch = bool_arg(args, "viaDispatch");
      Json value = args.is_object() ? args.value("value", Json(nullptr)) : Json(nullptr);
      // Detached, so the handler returns at once and the reply stays pending. Without viaDispatch
      // the reply is sent from the worker thread. With it, the event is emitted before the reply
      // on the main thread.
      std::thread([&app, reply, delay, via_dispatch, value] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (!via_dispatch) return reply(value);
        app.dispatch([&app, reply, value] {
          app.emit("later-done", value);
          reply(value);
        });
      }).detach();
    } else if (name == "drop") {
      // Never calls its reply.
    } else if (name == "emit") {
      app.emit(text_arg(args, "event"),
               args.is_object() ? args.value("payload", Json(nullptr)) : Json(nullptr));
      reply(Json(nullptr));
    } else if (name == "native_events") {
      reply(*native_events);
    } else if (name == "window") {
      reply(window_op(app, args));
    } else if (name == "exit") {
      reply(Json(nullptr));
      // The reply is sent before the exit is requested, so the page gets its answer before
      // shutdown starts.
      app.exit(args.is_object() ? args.value("status", 0) : 0);
    } else if (name == "bench_ping") {
      bench->arrivals.push_back(std::chrono::steady_clock::now());
      reply(Json(nullptr));
    } else if (name == "bench_done") {
      // Prints the round-trip statistics, answers, and then ends the host with status 0.
      bench->report(args.is_object() ? args.value("pageTotalMs", 0.0) : 0.0);
      reply(Json(nullptr));
      app.exit(0);
    } else {
      // Unrecognised names return false. Every handled name returns true, including "drop" and
      // "later", whose replies come never or later.
      return false;
    }
    return true;
  };

  auto backend = skivra::shell::gtk::make_gtk_backend(argc, argv);
  // spec is moved into run. An error means start-up failed; otherwise the app's exit status is
  // returned.
  const Result<int> status = backend->run(std::move(spec));
  if (!status) {
    std::fprintf(stderr, "start-up failed: %s\n", status.error().c_str());
    return kStartupFailed;
  }
  return *status;
}
