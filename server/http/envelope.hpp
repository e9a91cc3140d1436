#pragma once
// The reply envelope {code, msg, data} and the JSON request body parser.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace skivra::server::http {

using Json = nlohmann::json;

// 200 with code 0 and `data`.
Response ok(Json data = nullptr);
// 200 with a non-zero service code: the call was handled and refused.
Response refused(int code, std::string_view msg);
// A transport-level failure (400, 401, 404, 405, 413, 500, ...): the
// envelope's code repeats the HTTP status.
Response failure(unsigned status, std::string_view msg);

// A field of a JSON request body that is missing or has the wrong type.
struct BodyError {
  std::string message;
};

inline std::unexpected<BodyError> body_error(std::string message) {
  return std::unexpected(BodyError{std::move(message)});
}

// Parses any JSON document of reasonable nesting depth.
std::expected<Json, BodyError> parse_json(std::string_view text);

// A request body that must be one JSON object; when `empty_is_object`, an
// empty body counts as {} (calls that take nothing). http/body_reader.hpp
// reads its members.
std::expected<Json, BodyError> parse_object(std::string_view text, bool empty_is_object = false);

// 400 reply for a body error.
Response bad_body(const BodyError& error);

}  // namespace skivra::server::http
