/*
 * Builds the {code, msg, data} reply bodies and turns request text into JSON. parse_json runs
 * three checks in order: a raw scan that refuses nesting deeper than kMaxDepth, a refusal of any
 * raw NUL byte, and a parse that records repeated keys per object through a callback. parse_object
 * adds the object requirement and the optional empty-body case on top of parse_json.
 */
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

// Deeper documents are refused before parsing: serialising or walking them
// later recurses once per level.
constexpr int kMaxDepth = 64;

// Counts open brackets outside strings, so 65 nested "[" return true while 64 do not. Closing
// brackets lower the count, so sibling containers never add up.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the character after a backslash, so an escaped quote does not end the string.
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

std::expected<Json, BodyError> parse_object(std::string_view text, bool empty_is_object) {
  // Only blanks, tabs, CR and LF count as empty; any other text goes through the full parse.
  if (empty_is_object && text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Json::object();
  }
  auto json = parse_json(text);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected(BodyError{"the body must be a JSON object"});
  return json;
}

}  // namespace skivra::server::http
