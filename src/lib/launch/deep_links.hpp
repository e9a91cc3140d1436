// skivra:// links: the argument rule that recognises one, the facility that
// keeps the launch's own link and announces those of later launches, and the
// routing to the handlers that own each link form.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/launch/launch_commands.hpp"
#include "shell/shell.hpp"

namespace skivra::launch {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
inline constexpr std::string_view kCheckoutLinkEvent = "checkout-deep-link";
inline constexpr std::string_view kDeepLinksNotStarted = "The deep-link facility is not running";

// `text` as a link of one of `schemes` (compared without case): the scheme
// lower-cased, everything after it unchanged. Text that a URL parser would
// rewrite (invalid UTF-8, spaces, control characters) is not accepted, so
// handlers always see what was sent.
std::optional<std::string> parse_deep_link(std::string_view text,
                                           const std::vector<std::string>& schemes);

// The program path and exactly one deep link: that link. Anything else: none.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

// The text before the first "?" or "#".
std::string_view link_base(std::string_view url);

// The deep links of this process, shared by the facility (which reads the
// launch's own arguments at start) and the second-instance callback.
class DeepLinks : public std::enable_shared_from_this<DeepLinks> {
 public:
  explicit DeepLinks(std::vector<std::string> launch_args) : launch_args_(std::move(launch_args)) {}

  // The platform facility over this object, for the configured schemes.
  std::unique_ptr<shell::Facility> facility(std::vector<std::string> schemes);

  // The current links: the launch's own, or the last one a second launch
  // brought. An error before the facility has started.
  shell::Result<std::vector<std::string>> current() const;

  // A later launch's arguments. Under the argument rule the link becomes the
  // current one and "deep-link://new-url" carries it; any other list is ignored.
  void offer(shell::App& app, const std::vector<std::string>& args);

 private:
  class Facility;
  void start(std::vector<std::string> schemes);

  mutable std::mutex mutex_;
  std::vector<std::string> launch_args_;
  std::optional<std::vector<std::string>> schemes_;  // set when started
  std::vector<std::string> current_;
};

// Where routed links go. The sign-in hand-off provides `auth_callback`.
struct DeepLinkRoutes {
  std::function<void(shell::App&, std::string_view url)> auth_callback;
  PendingCheckoutLink* pending_checkout = nullptr;
};

// Offers `url` to the sign-in hand-off, then to the checkout handler; each
// ignores links that are not its own.
void route_deep_link(shell::App& app, const DeepLinkRoutes& routes, std::string_view url);

// A checkout return or cancel link: keep it for the front end, bring the
// window forward and tell the page. Other links are ignored.
void handle_checkout_link(shell::App& app, PendingCheckoutLink& pending, std::string_view url);

// Routes the launch's own links, then every "deep-link://new-url" event.
// Main thread, from the setup hook.
shell::Status wire_deep_links(shell::App& app, const DeepLinks& links, DeepLinkRoutes routes);

}  // namespace skivra::launch
