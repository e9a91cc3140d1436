// skivra-server's JSON request bodies: the depth guard, the parser and the
// typed member access every handler goes through.
#include <vector>

#include "check.hpp"
#include "http/envelope.hpp"

using namespace skivra;
namespace http = skivra::server::http;
using http::Json;

namespace {

// Nesting depth without recursion (the guard exists because recursion fails).
int depth_of(const Json& root) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void check_members(const http::Body& body) {
  for (const auto& [key, value] : body.json().items()) {
    FUZZ_CHECK(body.has(key));
    FUZZ_CHECK(body.is_null(key) == value.is_null());
    const auto text = body.string(key);
    FUZZ_CHECK(text.has_value() == value.is_string());
    if (text) FUZZ_CHECK(fuzz::valid_utf8(*text));
    const auto optional = body.optional_string(key);
    FUZZ_CHECK(optional.has_value() == (value.is_string() || value.is_null()));
    const auto flag = body.optional_bool(key);
    FUZZ_CHECK(flag.has_value() == (value.is_boolean() || value.is_null()));
    const auto object = body.optional_object(key);
    FUZZ_CHECK(object.has_value() == (value.is_object() || value.is_null()));
    if (!text) FUZZ_CHECK(text.error().message.find(key) != std::string::npos);
  }
  FUZZ_CHECK(!body.has("\x01missing") && body.is_null("\x01missing"));
  FUZZ_CHECK(!body.string("\x01missing"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto json = http::parse_json(text);
  if (json) {
    FUZZ_CHECK(depth_of(*json) <= 64);
    // Replies carry parsed values back out; that must not throw.
    const std::string dumped = json->dump();
    const auto again = http::parse_json(dumped);
    FUZZ_CHECK(again && *again == *json);
  }
  const auto body = http::Body::parse_optional(text);
  if (body) {
    FUZZ_CHECK(body->json().is_object());
    FUZZ_CHECK(json || text.find_first_not_of(" \t\r\n") == std::string_view::npos);
    check_members(*body);
  } else {
    FUZZ_CHECK(!body.error().message.empty());
    // The 400 reply for it is valid JSON.
    const http::Response reply = http::bad_body(body.error());
    FUZZ_CHECK(reply.status == 400 && !Json::parse(reply.body, nullptr, false).is_discarded());
  }
  return 0;
}
