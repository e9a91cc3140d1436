/*
 * Validates and stores AI summary settings for each user in each workspace. A PUT body is read by
 * http::read_body against the SettingsBody, Section and InsightSection field tables, whose checks
 * drop blank insight items and cap counts and lengths. normalize_settings then rebuilds a JSON
 * object of fixed shape, which is serialised into store::Templates. A GET reads that text back for
 * the acting workspace and caller. It falls back to default_settings when nothing is stored or the
 * stored text is not a JSON object.
 */
#include "api/template/template_routes.hpp"

#include "api/session.hpp"
#include "http/body_reader.hpp"
#include "store/documents.hpp"

namespace skivra::server::api::templates {
namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::size_t kMaxItems = 50;
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxDescription = 2000;
constexpr std::size_t kMaxPrompt = 5000;

// Strips spaces, tabs, CR and LF from both ends, and gives an empty view for empty or
// all-whitespace text. For "  ab \n", first is 2 and the last non-space is at 3, so the result is
// substr(2, 2), which is "ab".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Untitled items are dropped, as the page drops them; the rest are kept as
// {insight, description}.
std::optional<Response> normalized_items(std::optional<std::vector<Json>>& list) {
  // An absent list stays nullopt, and normalize_settings later writes it as an empty array.
  if (!list) return std::nullopt;
  std::vector<Json> items;
  for (const Json& item : *list) {
    if (!item.is_object()) return http::bad_body({"every insight item must be an object"});
    auto title = item.find("insight");
    auto description = item.find("description");
    if (title == item.end() || !title->is_string()) {
      return http::bad_body({"\"insight\" of an item must be a string"});
    }
    // A missing or null description is allowed and stored as ""; any other non-string type is
    // refused.
    if (description != item.end() && !description->is_null() && !description->is_string()) {
      return http::bad_body({"\"description\" of an item must be a string"});
    }
    const std::string title_text = title->get<std::string>();
    const std::string description_text = description != item.end() && description->is_string()
                                             ? description->get<std::string>()
                                             : std::string();
    // The blank-title check runs after the type checks but before the length checks. An untitled
    // item with an over-long description is therefore dropped silently rather than refused.
    if (trimmed(title_text).empty()) continue;
    if (title_text.size() > kMaxTitle || description_text.size() > kMaxDescription) {
      return http::bad_body({"an insight item is too long"});
    }
    items.push_back({{"insight", title_text}, {"description", description_text}});
  }
  // The count is taken after blank items are removed, so 51 items with one blank title pass.
  if (items.size() > kMaxItems) return http::bad_body({"at most 50 insight items"});
  // Replaces the list in place with the rebuilt items, which drops any extra keys an item carried.
  list = std::move(items);
  return std::nullopt;
}

// Only an over-long prompt is refused; an absent one passes and is later stored as "".
std::optional<Response> prompt_within_limit(std::optional<std::string>& prompt) {
  if (prompt && prompt->size() > kMaxPrompt) {
    return http::bad_body({"\"insight.custom_prompt\" is too long"});
  }
  return std::nullopt;
}

struct Section {
  bool enabled = false;
  // Field table read by http::read_body. Each entry names a JSON key and its member, and may add a
  // validator whose returned Response refuses the body.
  static constexpr auto fields() { return std::tuple(http::field("enabled", &Section::enabled)); }
};

struct InsightSection {
  bool enabled = false;
  std::optional<std::vector<Json>> items;
  std::optional<std::string> custom_prompt;
  static constexpr auto fields() {
    using S = InsightSection;
    return std::tuple(http::field("enabled", &S::enabled),
                      http::field("items", &S::items, normalized_items),
                      http::field("custom_prompt", &S::custom_prompt, prompt_within_limit));
  }
};

struct SettingsBody {
  Section overview;
  Section outline;
  InsightSection insight;
  static constexpr auto fields() {
    using B = SettingsBody;
    return std::tuple(http::field("overview", &B::overview), http::field("outline", &B::outline),
                      http::field("insight", &B::insight));
  }
};

}  // namespace

// The reply when a caller has stored nothing. It has the same keys that normalize_settings always
// writes, so GET replies have one shape either way.
Json default_settings() {
  return {{"overview", {{"enabled", true}}},
          {"outline", {{"enabled", true}}},
          {"insight", {{"enabled", true}, {"items", Json::array()}, {"custom_prompt", ""}}}};
}

std::expected<Json, Response> normalize_settings(std::string_view body) {
  auto settings = http::read_body<SettingsBody>(body);
  // The read_body failure already carries the refusing reply and is passed back unchanged.
  if (!settings) return std::unexpected(std::move(settings.error()));
  const InsightSection& insight = settings->insight;
  return Json{{"overview", {{"enabled", settings->overview.enabled}}},
              {"outline", {{"enabled", settings->outline.enabled}}},
              {"insight",
               {{"enabled", insight.enabled},
                {"items", insight.items.value_or(std::vector<Json>())},
                {"custom_prompt", insight.custom_prompt.value_or("")}}}};
}

void add_routes(http::Router& router, Services& services) {
  // Both handlers share one Templates store through the shared_ptr that each lambda copies.
  // services is captured by reference, so it must outlive the router.
  auto templates = std::make_shared<store::Templates>(services.database);
  router.add(
      "GET", "/api/template",
      signed_in(services, [&services, templates](const Request&, const Caller& caller) -> Response {
        auto workspace = acting_workspace(services, caller);
        if (!workspace) return std::move(workspace.error());
        auto stored = templates->get(workspace->workspace_id, caller.user.id);
        if (!stored) return services.internal_error("template.get", stored.error());
        // The get succeeded but found no row for this workspace and user.
        if (!*stored) return http::ok(default_settings());
        // With exceptions off, text that fails to parse gives a discarded value, which is not an
        // object. A corrupt row therefore yields the defaults instead of failing the request.
        Json settings = Json::parse(**stored, nullptr, false);
        return http::ok(settings.is_object() ? settings : default_settings());
      }));
  router.add(
      "PUT", "/api/template",
      signed_in(services,
                [&services, templates](const Request& request, const Caller& caller) -> Response {
                  // The body is validated before the workspace is resolved, so a malformed body is
                  // refused without touching the store.
                  auto settings = normalize_settings(request.body);
                  if (!settings) return std::move(settings.error());
                  auto workspace = acting_workspace(services, caller);
                  if (!workspace) return std::move(workspace.error());
                  auto stored =
                      templates->put(workspace->workspace_id, caller.user.id,
                                     settings->dump(-1, ' ', false, Json::error_handler_t::replace),
                                     services.now());
                  if (!stored) return services.internal_error("template.put", stored.error());
                  return http::ok();
                }));
}

}  // namespace skivra::server::api::templates
