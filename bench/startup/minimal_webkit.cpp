// The baseline of the start-up benchmark: the least a GTK + WebKitGTK
// program does to show a page of the generated site, read straight from disk
// (no compression, no shell, no IPC script). It prints the epoch time of the
// page's load event, in milliseconds, and stays up until SIGTERM so its
// memory can be read.
//
//   minimal_webkit SITE_DIR ROUTE
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Set once in main before the page is loaded; serve reads it for every request.
std::string site_dir;

bool readable(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE;
}

// The first suffix that matches wins. The match is case-sensitive, so ".HTML" falls through to
// application/octet-stream.
const char* mime_of(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"}, {".png", "image/png"},         {".ico", "image/x-icon"}};
  for (const auto& [ext, type] : types) {
    if (g_str_has_suffix(path.c_str(), ext)) return type;
  }
  return "application/octet-stream";
}

// app://localhost/<path>: the file, <path>.html, <path>/index.html, else the root page.
void serve(WebKitURISchemeRequest* request, gpointer) {
  // Trailing slashes are stripped so "/docs/" resolves like "/docs". The root "/" becomes empty,
  // so file is site_dir itself; that is not a regular file, so the candidate loop ends at
  // site_dir/index.html.
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string file = site_dir + path;
  // Tried in this order. For route "app/desktop" that is site_dir/app/desktop, then
  // site_dir/app/desktop.html, then site_dir/app/desktop/index.html.
  for (const std::string& candidate : {file, file + ".html", file + "/index.html"}) {
    if (readable(candidate)) {
      file = candidate;
      break;
    }
  }
  // An unknown route falls back to the root page rather than an error.
  if (!readable(file)) file = site_dir + "/index.html";
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &bytes, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes the buffer and frees it with g_free, so bytes is not freed here. Only the
  // local reference to the stream is dropped after finish.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, length, mime_of(file));
  g_object_unref(stream);
}

void report_load(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  // Null when the script failed; nothing is printed then.
  if (value == nullptr) return;
  // timeOrigin plus loadEventEnd is an epoch time in milliseconds, so it can be compared with
  // clocks outside this process.
  std::printf("load-event-ms %.3f\n", jsc_value_to_double(value));
  std::fflush(stdout);
  g_object_unref(value);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Static, so only the first finished load reports, even if the page navigates again later.
  static bool reported = false;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = true;
  static const char kScript[] =
      "performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd";
  webkit_web_view_evaluate_javascript(view, kScript, -1, nullptr, nullptr, nullptr, report_load,
                                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SITE_DIR ROUTE\n", argv[0]);
    return 2;
  }
  site_dir = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // SIGTERM is handled inside the GLib main loop, so gtk_main returns and main exits with 0
  // instead of being killed by the signal. G_SOURCE_REMOVE drops the handler after its first call.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // ROUTE is appended after the slash, so it is given without a leading one, e.g. "app/desktop".
  const std::string uri = std::string("app://localhost/") + argv[2];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
