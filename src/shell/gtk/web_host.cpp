/*
 * Hosts the web engine. init builds one web context with persistent or ephemeral data, registers
 * the app scheme that serve answers through the spec's assets callback, and prepares settings,
 * autoplay policies and a JSC context for reply values. create_view injects the IPC and
 * notification scripts into app pages, wires the reply-capable message channel to receive, and
 * routes navigation, window.open, close, permission and crash signals. receive checks the shown
 * page, parses a {cmd, args} message and hands it to hooks_.invoke with a Reply backed by a shared
 * PendingReply, which answers at most once, on the main thread, and still answers when dropped.
 * send_event goes the other way, running the page's dispatcher with an ASCII JSON literal.
 */
#include "shell/gtk/web_host.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shell/gtk/app_request.hpp"
#include "shell/gtk/ipc_script.hpp"
#include "shell/gtk/main_thread.hpp"

namespace skivra::shell::gtk {
namespace {

// Name of the script message handler; the injected script posts to it.
constexpr const char* kChannel = "skivra";
// The injected scripts run only in the application's own pages.
const gchar* const kAppPages[] = {"app://localhost/*", nullptr};
// Keeps pages' timers running while the window is hidden in the tray.
constexpr std::string_view kTimerThrottling = "HiddenPageDOMTimerThrottling";
// Sent whenever the assets callback leaves the type empty.
constexpr std::string_view kDefaultMime = "application/octet-stream";

std::string dump(const Json& value, bool ascii) {
  // Replace, not throw, on invalid UTF-8: a command's text must not end the process.
  return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

// One reply owed to a page. The WebKit reply object is kept alive until the
// answer has been handed over on the main thread; a handler that drops its
// Reply without calling it still settles the page's promise.
class PendingReply {
 public:
  // Takes its own references to the reply and the context; the main-thread task that delivers the
  // answer releases them.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* json_context, std::string command)
      : reply_(webkit_script_message_reply_ref(reply)),
        json_context_(JSC_CONTEXT(g_object_ref(json_context))),
        command_(std::move(command)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // When the last copy of the Reply goes without having been called, this sends the page the
    // ended-without-reply text instead.
    if (!answered_) answer(std::unexpected(ended_without_reply(command_)));
  }

  void answer(Result<Json> result) {
    // The first answer wins; later calls, from any thread, return here. A handler replying twice
    // has its second result dropped.
    if (answered_.exchange(true)) return;
    // Captures copies of the pointers, not this, because the PendingReply may be gone before the
    // task runs; its own destructor calls answer.
    run_on_main([reply = reply_, json_context = json_context_, result = std::move(result)] {
      deliver(reply, json_context, result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(json_context);
    });
  }

 private:
  // The result travels as JSON text that the injected script parses: a
  // JSCValue object handed to WebKit reaches the page with its members
  // reordered, and records must keep the order they were built in.
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* json_context,
                      const Result<Json>& result) {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    const std::string text = dump(*result, false);
    JSCValue* value = jsc_value_new_string(json_context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* json_context_;
  std::string command_;
};

// Heap-allocated per view so the channel handler knows both the host and the view; the
// connection's destroy notify frees it.
struct ChannelBinding {
  WebHost* host;
  WebKitWebView* view;
};

void disable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  // Checks every feature rather than stopping at the first match; found only drives the warning.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  if (!found) {
    std::fprintf(stderr, "web engine has no feature %.*s; hidden pages may be throttled\n",
                 static_cast<int>(identifier.size()), identifier.data());
  }
}

// "1.18.0" → 1, 18, 0; missing or odd parts count as 0.
void version_parts(std::string_view version, guint64 (&parts)[3]) {
  // Each part is zeroed first, and from_chars leaves it untouched on a bad piece and reads only
  // leading digits: "2.x.5" gives 2, 0, 5 and "18rc" gives 18.
  for (auto& part : parts) {
    part = 0;
    const auto dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    std::from_chars(piece.data(), piece.data() + piece.size(), part);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
}

Status ensure_directory(const std::filesystem::path& dir) {
  std::error_code error;
  // An existing directory is not an error.
  std::filesystem::create_directories(dir, error);
  if (error) {
    return std::unexpected("Failed to create web data directory " + dir.string() + ": " +
                           error.message());
  }
  return {};
}

// One line on standard error; `detail` follows the address when not empty.
void log_navigation(std::string_view what, std::string_view url, std::string_view detail = {}) {
  std::string line = std::string(what) + " " + std::string(loggable_url(url));
  if (!detail.empty()) line += ": " + std::string(detail);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string ended_without_reply(std::string_view command) {
  return "Command " + std::string(command) + " ended without a reply";
}

Result<std::unique_ptr<WebHost>> WebHost::create(const AppSpec& spec, Hooks hooks) {
  // The constructor is private so a caller gets a host only after init succeeds; on failure the
  // destructor frees whatever init had built, thanks to its null checks.
  std::unique_ptr<WebHost> host(new WebHost(spec, std::move(hooks)));
  if (auto ready = host->init(); !ready) return std::unexpected(ready.error());
  return host;
}

Status WebHost::init() {
  WebKitWebsiteDataManager* manager = nullptr;
  // An empty data_dir keeps everything in memory and writes no files.
  if (spec_.data_dir.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    if (auto made = ensure_directory(spec_.data_dir); !made) return made;
    // With no cache_dir the cache goes under data_dir/cache.
    const std::filesystem::path cache =
        spec_.cache_dir.empty() ? spec_.data_dir / "cache" : spec_.cache_dir;
    if (auto made = ensure_directory(cache); !made) return made;
    manager = webkit_website_data_manager_new("base-data-directory", spec_.data_dir.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps the manager, so this reference can go.
  g_object_unref(manager);

  // The handler gets this with no destroy notify; the context is released in the destructor, tying
  // its use to the host's life.
  webkit_web_context_register_uri_scheme(
      context_, std::string(kAppScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<WebHost*>(self)->serve(request);
      },
      this, nullptr);
  // Secure gives the origin crypto.subtle and friends; CORS-enabled lets it
  // talk to a local server. Never "local": that breaks fetch, modules and pushState.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());

  if (spec_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          static_cast<WebHost*>(self)->automation_started(session);
        }),
        this);
  }

  settings_ = webkit_settings_new();
  disable_feature(settings_, kTimerThrottling);
  // The meeting player starts audio without a click in the page.
  policies_ = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Reply values are created in this context; PendingReply keeps it referenced until each answer
  // is delivered.
  json_context_ = jsc_context_new();
  return {};
}

WebHost::~WebHost() {
  if (json_context_ != nullptr) g_object_unref(json_context_);
  if (policies_ != nullptr) g_object_unref(policies_);
  if (settings_ != nullptr) g_object_unref(settings_);
  if (context_ != nullptr) g_object_unref(context_);
}

void WebHost::automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, spec_.product_name.c_str());
  guint64 parts[3];
  version_parts(spec_.version, parts);
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver drives the one main view; it never opens windows of its own.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<WebHost*>(self)->automation_view_;
                   }),
                   this);
}

WebKitWebView* WebHost::create_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The IPC object first: the notification interface is built on it.
  for (const std::string* source : {&ipc_bridge_script(), &notification_script()}) {
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
      settings_, "website-policies", policies_, "is-controlled-by-automation",
      static_cast<gboolean>(spec_.automation), nullptr));
  g_object_unref(content);  // the view holds it

  // The detail after :: restricts the handler to this one channel.
  const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect_data(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) -> gboolean {
        auto* binding = static_cast<ChannelBinding*>(data);
        binding->host->receive(binding->view, message, reply);
        // TRUE tells WebKit the reply is handled here; receive or the PendingReply always settles
        // it.
        return TRUE;
      }),
      new ChannelBinding{this, view},
      [](gpointer data, GClosure*) { delete static_cast<ChannelBinding*>(data); }, GConnectFlags{});

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     return static_cast<WebHost*>(self)->decide(decision, type);
                   }),
                   this);
  // window.open asks for a view of its own; the program never makes one.
  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
        // Runs the policy as a new-window request, so links can leave through the opener;
        // returning null means no view is created.
        static_cast<WebHost*>(self)->navigate(action, true);
        return nullptr;
      }),
      this);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer self) {
                     auto* host = static_cast<WebHost*>(self);
                     if (host->hooks_.close) host->hooks_.close(closing);
                   }),
                   this);
  // Audio is captured natively; the page gets no camera or microphone.
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        // Other permission kinds return FALSE and get the engine's default handling.
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        std::fprintf(stderr, "web process ended unexpectedly (reason %d)\n",
                     static_cast<int>(reason));
      }),
      nullptr);
  return view;
}

gboolean WebHost::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Response and other decision types fall through to the engine's default.
  if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (navigate(action, new_window) == NavigationVerdict::kLoad) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

NavigationVerdict WebHost::navigate(WebKitNavigationAction* action, bool new_window) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A null URI reaches the policy as an empty string.
  const std::string url = raw != nullptr ? raw : "";
  const NavigationVerdict verdict =
      spec_.navigation ? spec_.navigation(url, new_window) : navigation_verdict(url, new_window);
  // kOpenExternally with no opener set falls to the else branch and is logged as refused; either
  // way decide ignores it.
  if (verdict == NavigationVerdict::kOpenExternally && spec_.open_externally) {
    if (auto opened = spec_.open_externally(url); !opened) {
      log_navigation("Failed to open externally", url, opened.error());
    }
  } else if (verdict != NavigationVerdict::kLoad) {
    log_navigation("Refused navigation to", url);
  }
  return verdict;
}

void WebHost::receive(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Whatever else a view shows never reaches the commands.
  const char* shown = webkit_web_view_get_uri(view);
  // Checks the address the view shows, not the frame that sent the message.
  if (shown == nullptr || !is_app_page(shown)) {
    webkit_script_message_reply_return_error_message(reply, std::string(kForeignPage).c_str());
    return;
  }
  Json parsed;
  if (jsc_value_is_string(message)) {
    gchar* text = jsc_value_to_string(message);
    // Parses without throwing; invalid text gives a discarded value, which is not an object and so
    // is refused below.
    parsed = Json::parse(text, nullptr, false);
    g_free(text);
  }
  const auto command = parsed.is_object() ? parsed.find("cmd") : parsed.end();
  if (command == parsed.end() || !command->is_string()) {
    webkit_script_message_reply_return_error_message(reply, std::string(kMalformedMessage).c_str());
    return;
  }
  InvokeRequest request;
  request.command = command->get<std::string>();
  // With no args member the request keeps its default args.
  if (const auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
  auto pending = std::make_shared<PendingReply>(reply, json_context_, request.command);
  Reply answer = [pending](Result<Json> result) { pending->answer(std::move(result)); };
  // Without an invoke hook the error goes through the PendingReply, so delivery still happens on
  // the main thread.
  if (!hooks_.invoke) {
    answer(std::unexpected(std::string(kMalformedMessage)));
    return;
  }
  hooks_.invoke(view, std::move(request), std::move(answer));
}

void WebHost::serve(WebKitURISchemeRequest* request) {
  const auto target = split_app_uri(webkit_uri_scheme_request_get_uri(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* accept = headers ? soup_message_headers_get_list(headers, "Accept") : nullptr;
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  // Missing headers count as empty strings when judging whether this is a navigation.
  const bool navigation = is_navigation_request(accept ? accept : "", dest ? dest : "");

  // A foreign host or a missing assets callback gets this 404; the host is compared without regard
  // to case.
  AssetResponse answer{404, "text/plain", ""};
  if (target && g_ascii_strcasecmp(target->host.c_str(), std::string(kAppHost).c_str()) == 0 &&
      spec_.assets) {
    answer = spec_.assets(target->path, navigation);
  }
  if (answer.mime.empty()) answer.mime = kDefaultMime;

  // Taken before the move empties answer.body.
  const gsize length = answer.body.size();
  // The body moves to the heap so GBytes can point into it without a copy; the free function
  // deletes it when the last reference goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream now holds the bytes.
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  // The content type must also be a header, or fetch() sees none.
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(out, "Content-Type", answer.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void WebHost::send_event(WebKitWebView* view, std::string_view event, const Json& payload) {
  Json message = Json::object();
  message["event"] = std::string(event);
  message["payload"] = payload;
  // ASCII JSON is a valid script literal as it stands.
  const std::string script =
      "window.__SKIVRA_IPC__&&window.__SKIVRA_IPC__.__dispatch(" + dump(message, true) + ");";
  // No callback is given, so the script's result and any error are dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace skivra::shell::gtk
