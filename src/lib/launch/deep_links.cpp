/*
 * Recognises deep links in launch arguments, keeps the current ones in a shared DeepLinks object
 * and routes them to the sign-in and checkout handlers. The facility's start reads the launch's
 * own arguments and records the schemes, which marks DeepLinks as started. Until then current()
 * fails and offer() does nothing. wire_deep_links then routes the launch's links once and listens
 * for the new-url event that offer() emits when a later launch hands over a link. One mutex guards
 * all DeepLinks state.
 */
#include "lib/launch/deep_links.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "lib/app/focus.hpp"
#include "lib/launch/second_instance.hpp"

namespace skivra::launch {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::array<std::string_view, 4> kCheckoutBases = {
    "skivra://checkout-return",
    "skivra://checkout-return/",
    "skivra://checkout-cancel",
    "skivra://checkout-cancel/",
};

}  // namespace

std::optional<std::string> parse_deep_link(std::string_view text,
                                           const std::vector<std::string>& schemes) {
  const auto colon = text.find(':');
  // The first colon ends the scheme. An empty scheme, or one whose first character is not a
  // letter, is refused.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (const char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(lower(c));
  }
  const bool configured = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return s.size() == scheme.size() && std::equal(s.begin(), s.end(), scheme.begin(),
                                                   [](char a, char b) { return lower(a) == b; });
  });
  if (!configured) return std::nullopt;
  const std::string_view rest = text.substr(colon);
  const bool plain = std::none_of(rest.begin(), rest.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
  // Bytes above 0x7f pass the first check. Text that replace_invalid_utf8 would alter, such as a
  // trailing lone "\xC3", is refused here.
  if (!plain || replace_invalid_utf8(rest) != rest) return std::nullopt;
  return scheme + std::string(rest);
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  // args[0] is not examined, only the count. A list whose second element is not a link gives none.
  if (args.size() != 2) return std::nullopt;
  return parse_deep_link(args[1], schemes);
}

std::string_view link_base(std::string_view url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

class DeepLinks::Facility : public shell::Facility {
 public:
  Facility(std::shared_ptr<DeepLinks> links, std::vector<std::string> schemes)
      : links_(std::move(links)), schemes_(std::move(schemes)) {}
  std::string_view name() const override { return "deep-link"; }
  shell::Status start(shell::App&) override {
    links_->start(schemes_);
    return {};
  }

 private:
  std::shared_ptr<DeepLinks> links_;
  std::vector<std::string> schemes_;
};

std::unique_ptr<shell::Facility> DeepLinks::facility(std::vector<std::string> schemes) {
  // shared_from_this needs this object to be owned by a shared_ptr already.
  return std::make_unique<Facility>(shared_from_this(), std::move(schemes));
}

void DeepLinks::start(std::vector<std::string> schemes) {
  std::lock_guard lock(mutex_);
  // Clearing first makes a repeated start reflect only the launch arguments. Setting schemes_ is
  // what current() and offer() treat as started.
  current_.clear();
  if (auto link = deep_link_from_args(launch_args_, schemes)) current_.push_back(std::move(*link));
  schemes_ = std::move(schemes);
}

shell::Result<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  if (!schemes_) return std::unexpected(std::string(kDeepLinksNotStarted));
  return current_;
}

void DeepLinks::offer(shell::App& app, const std::vector<std::string>& args) {
  std::optional<std::string> link;
  {
    std::lock_guard lock(mutex_);
    if (!schemes_) return;
    link = deep_link_from_args(args, *schemes_);
    if (!link) return;
    // A later link replaces the list instead of appending, so current() never holds more than one
    // link.
    current_ = {*link};
  }
  // Emitted without the lock: listeners may ask for the current links.
  app.emit(kNewUrlEvent, shell::Json::array({*link}));
}

void route_deep_link(shell::App& app, const DeepLinkRoutes& routes, std::string_view url) {
  if (routes.auth_callback) routes.auth_callback(app, url);
  if (routes.pending_checkout != nullptr) handle_checkout_link(app, *routes.pending_checkout, url);
}

void handle_checkout_link(shell::App& app, PendingCheckoutLink& pending, std::string_view url) {
  const std::string_view base = link_base(url);
  if (std::find(kCheckoutBases.begin(), kCheckoutBases.end(), base) == kCheckoutBases.end()) return;
  try {
    // A poisoned slot keeps nothing; the page still hears of the link below.
    (void)pending.with([&](std::optional<std::string>& slot) { slot = std::string(url); });
  } catch (const std::exception&) {
    // The failed store poisoned the slot; the steps below still run.
  }
  (void)app::focus_main_window(app);
  // The focus result is ignored, so a failed focus or a poisoned slot still lets the page hear the
  // full URL, query included.
  app.emit(kCheckoutLinkEvent, shell::Json(std::string(url)));
}

shell::Status wire_deep_links(shell::App& app, const DeepLinks& links, DeepLinkRoutes routes) {
  auto current = links.current();
  // Fails when the facility has not started, so its start must run before this call.
  if (!current) return std::unexpected(current.error());
  for (const std::string& url : *current) route_deep_link(app, routes, url);
  // app is captured by reference and routes by value, so the app must outlive the listener.
  app.listen(std::string(kNewUrlEvent), [&app, routes](const shell::Json& payload) {
    // Only a list of texts is a list of links; anything else is dropped whole.
    if (!payload.is_array()) return;
    if (!std::all_of(payload.begin(), payload.end(), [](const auto& u) { return u.is_string(); })) {
      return;
    }
    for (const auto& url : payload) route_deep_link(app, routes, url.get<std::string>());
  });
  return {};
}

}  // namespace skivra::launch
