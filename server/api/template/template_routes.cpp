#include "api/template/template_routes.hpp"

#include "api/session.hpp"

namespace skivra::server::api::templates {
namespace {

using http::BodyError;
using http::Json;
using http::Request;
using http::Response;

constexpr std::size_t kMaxItems = 50;
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxDescription = 2000;
constexpr std::size_t kMaxPrompt = 5000;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::expected<bool, BodyError> enabled_of(const Json& body, const char* section) {
  auto it = body.find(section);
  if (it == body.end() || !it->is_object()) {
    return http::body_error("\"" + std::string(section) + "\" must be an object");
  }
  auto enabled = it->find("enabled");
  if (enabled == it->end() || !enabled->is_boolean()) {
    return http::body_error("\"" + std::string(section) + ".enabled\" must be true or false");
  }
  return enabled->get<bool>();
}

}  // namespace

Json default_settings() {
  return {{"overview", {{"enabled", true}}},
          {"outline", {{"enabled", true}}},
          {"insight", {{"enabled", true}, {"items", Json::array()}, {"custom_prompt", ""}}}};
}

std::expected<Json, BodyError> normalize_settings(const Json& body) {
  auto overview = enabled_of(body, "overview");
  if (!overview) return std::unexpected(overview.error());
  auto outline = enabled_of(body, "outline");
  if (!outline) return std::unexpected(outline.error());
  auto insight_enabled = enabled_of(body, "insight");
  if (!insight_enabled) return std::unexpected(insight_enabled.error());
  const Json& insight = body["insight"];

  Json items = Json::array();
  if (auto list = insight.find("items"); list != insight.end() && !list->is_null()) {
    if (!list->is_array()) return http::body_error("\"insight.items\" must be a list");
    for (const Json& item : *list) {
      if (!item.is_object()) return http::body_error("every insight item must be an object");
      auto title = item.find("insight");
      auto description = item.find("description");
      if (title == item.end() || !title->is_string()) {
        return http::body_error("\"insight\" of an item must be a string");
      }
      if (description != item.end() && !description->is_null() && !description->is_string()) {
        return http::body_error("\"description\" of an item must be a string");
      }
      const std::string title_text = title->get<std::string>();
      const std::string description_text = description != item.end() && description->is_string()
                                               ? description->get<std::string>()
                                               : std::string();
      if (trimmed(title_text).empty()) continue;  // the page drops untitled items too
      if (title_text.size() > kMaxTitle || description_text.size() > kMaxDescription) {
        return http::body_error("an insight item is too long");
      }
      items.push_back({{"insight", title_text}, {"description", description_text}});
    }
  }
  if (items.size() > kMaxItems) return http::body_error("at most 50 insight items");

  std::string prompt;
  if (auto custom = insight.find("custom_prompt"); custom != insight.end() && !custom->is_null()) {
    if (!custom->is_string()) return http::body_error("\"insight.custom_prompt\" must be a string");
    prompt = custom->get<std::string>();
    if (prompt.size() > kMaxPrompt)
      return http::body_error("\"insight.custom_prompt\" is too long");
  }
  return Json{
      {"overview", {{"enabled", *overview}}},
      {"outline", {{"enabled", *outline}}},
      {"insight",
       {{"enabled", *insight_enabled}, {"items", std::move(items)}, {"custom_prompt", prompt}}}};
}

void add_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/template",
             signed_in(services, [&services](const Request&, const Caller& caller) -> Response {
               auto workspace = acting_workspace(services, caller);
               if (!workspace) return std::move(workspace.error());
               auto stored = services.templates.get(workspace->workspace_id, caller.user.id);
               if (!stored) return services.internal_error("template.get", stored.error());
               if (!*stored) return http::ok(default_settings());
               Json settings = Json::parse(**stored, nullptr, false);
               return http::ok(settings.is_object() ? settings : default_settings());
             }));
  router.add(
      "PUT", "/api/template",
      signed_in(services, [&services](const Request& request, const Caller& caller) -> Response {
        auto body = http::Body::parse(request.body);
        if (!body) return http::bad_body(body.error());
        auto settings = normalize_settings(body->json());
        if (!settings) return http::bad_body(settings.error());
        auto workspace = acting_workspace(services, caller);
        if (!workspace) return std::move(workspace.error());
        auto stored = services.templates.put(
            workspace->workspace_id, caller.user.id,
            settings->dump(-1, ' ', false, Json::error_handler_t::replace), services.now());
        if (!stored) return services.internal_error("template.put", stored.error());
        return http::ok();
      }));
}

}  // namespace skivra::server::api::templates
