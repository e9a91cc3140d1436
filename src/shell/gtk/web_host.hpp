// The web engine side of the shell: one web context with persistent data,
// the "app" scheme serving the front end, the injected IPC script and its
// message channel, the navigation policy, and the automation opt-in.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::shell::gtk {

// Texts a page sees when the channel itself fails (not a command).
inline constexpr std::string_view kMalformedMessage = "Malformed IPC message";
// "Command <name> ended without a reply": the handler dropped its Reply.
std::string ended_without_reply(std::string_view command);

class WebHost {
 public:
  struct Hooks {
    // A page's invoke, on the main thread. `reply` may be called later and
    // from any thread.
    std::function<void(WebKitWebView* view, InvokeRequest request, Reply reply)> invoke;
    // The page (window.close()) or a driver asked to close the view.
    std::function<void(WebKitWebView* view)> close;
  };

  // `spec` must outlive the host. Main thread, after gtk_init.
  static Result<std::unique_ptr<WebHost>> create(const AppSpec& spec, Hooks hooks);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // A new web view (floating reference) with the IPC script and channel.
  WebKitWebView* create_view();
  // The view a WebKitWebDriver session drives.
  void set_automation_view(WebKitWebView* view) { automation_view_ = view; }
  // Calls the page's event dispatcher. Main thread.
  void send_event(WebKitWebView* view, std::string_view event, const Json& payload);

 private:
  WebHost(const AppSpec& spec, Hooks hooks) : spec_(spec), hooks_(std::move(hooks)) {}
  Status init();
  void serve(WebKitURISchemeRequest* request);
  void receive(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);
  // Keeps the view on the application's pages; links leave through the opener.
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // Applies the policy to one navigation (or new-window request): opens or
  // logs what does not load, and returns the verdict.
  NavigationVerdict navigate(WebKitNavigationAction* action, bool new_window);
  void automation_started(WebKitAutomationSession* session);

  const AppSpec& spec_;
  Hooks hooks_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitWebsitePolicies* policies_ = nullptr;
  JSCContext* json_context_ = nullptr;  // owns the reply values
  WebKitWebView* automation_view_ = nullptr;
};

}  // namespace skivra::shell::gtk
