#include "http/envelope.hpp"

#include <set>
#include <vector>

namespace skivra::server::http {
namespace {

Response envelope(unsigned status, int code, std::string_view msg, Json data) {
  Response response;
  response.status = status;
  response.body = Json{{"code", code}, {"msg", msg}, {"data", std::move(data)}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  return response;
}

std::unexpected<BodyError> wrong(std::string_view key, std::string_view expected) {
  return std::unexpected(
      BodyError{"\"" + std::string(key) + "\" must be " + std::string(expected)});
}

// Deeper documents are refused before parsing: serialising or walking them
// later recurses once per level.
constexpr int kMaxDepth = 64;

bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Response ok(Json data) { return envelope(200, 0, "success", std::move(data)); }

Response refused(int code, std::string_view msg) { return envelope(200, code, msg, nullptr); }

Response failure(unsigned status, std::string_view msg) {
  return envelope(status, static_cast<int>(status), msg, nullptr);
}

Response bad_body(const BodyError& error) { return failure(400, error.message); }

std::expected<Json, BodyError> parse_json(std::string_view text) {
  if (too_deep(text)) return std::unexpected(BodyError{"the body is nested too deeply"});
  // The parser stops at a NUL byte and would ignore whatever follows it.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(BodyError{"the body contains a NUL byte"});
  }
  // A repeated key would be read differently by different readers.
  std::vector<std::set<std::string, std::less<>>> keys;
  bool repeated = false;
  Json json = Json::parse(
      text,
      [&](int, Json::parse_event_t event, const Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
          keys.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
          keys.pop_back();
        } else if (event == Json::parse_event_t::key && !keys.empty() &&
                   !keys.back().insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        return true;
      },
      false);
  if (json.is_discarded()) return std::unexpected(BodyError{"the body is not valid JSON"});
  if (repeated) return std::unexpected(BodyError{"the body repeats a key"});
  return json;
}

std::expected<Body, BodyError> Body::parse(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected(BodyError{"the body must be a JSON object"});
  return Body(std::move(*json));
}

std::expected<Body, BodyError> Body::parse_optional(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Body(Json::object());
  return parse(text);
}

bool Body::has(std::string_view key) const { return json_.contains(key); }

bool Body::is_null(std::string_view key) const {
  auto it = json_.find(key);
  return it == json_.end() || it->is_null();
}

std::expected<std::string, BodyError> Body::string(std::string_view key) const {
  auto it = json_.find(key);
  if (it == json_.end() || !it->is_string()) return wrong(key, "a string");
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, BodyError> Body::optional_string(
    std::string_view key) const {
  auto it = json_.find(key);
  if (it == json_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong(key, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<bool>, BodyError> Body::optional_bool(std::string_view key) const {
  auto it = json_.find(key);
  if (it == json_.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return wrong(key, "true or false");
  return std::optional<bool>(it->get<bool>());
}

std::expected<std::optional<Json>, BodyError> Body::optional_object(std::string_view key) const {
  auto it = json_.find(key);
  if (it == json_.end() || it->is_null()) return std::optional<Json>();
  if (!it->is_object()) return wrong(key, "an object");
  return std::optional<Json>(*it);
}

}  // namespace skivra::server::http
