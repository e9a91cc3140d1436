// skivra-server's JSON request bodies: the depth guard, the parser and the
// declarative reader every handler goes through.
#include <vector>

#include "check.hpp"
#include "http/body_reader.hpp"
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

struct Inner {
  std::optional<std::string> name;
  static constexpr auto fields() { return std::tuple{http::field("name", &Inner::name)}; }
};

// One member of every kind the reader knows, all optional so that most
// inputs reach the type checks.
struct EveryKind {
  std::optional<std::string> text;
  std::optional<bool> flag;
  std::optional<std::int64_t> number;
  std::optional<Json> object;
  std::optional<std::vector<Json>> list;
  std::optional<std::optional<std::string>> nullable;
  std::optional<Inner> inner;
  static constexpr auto fields() {
    return std::tuple{
        http::field("text", &EveryKind::text),     http::field("flag", &EveryKind::flag),
        http::field("number", &EveryKind::number), http::field("object", &EveryKind::object),
        http::field("list", &EveryKind::list),     http::field("nullable", &EveryKind::nullable),
        http::field("inner", &EveryKind::inner)};
  }
};

// A value the reader accepted is the value the body holds.
void check_read(const Json& body, const EveryKind& read) {
  const auto member = [&](const char* key) -> const Json* {
    const auto it = body.find(key);
    return it == body.end() || it->is_null() ? nullptr : &*it;
  };
  FUZZ_CHECK(read.text.has_value() == (member("text") != nullptr));
  if (read.text) {
    FUZZ_CHECK(*read.text == member("text")->get<std::string>());
    FUZZ_CHECK(fuzz::valid_utf8(*read.text));
  }
  FUZZ_CHECK(read.flag.has_value() == (member("flag") != nullptr));
  if (read.flag) FUZZ_CHECK(*read.flag == member("flag")->get<bool>());
  FUZZ_CHECK(read.number.has_value() == (member("number") != nullptr));
  if (read.number) FUZZ_CHECK(Json(*read.number) == *member("number"));
  FUZZ_CHECK(read.object.has_value() == (member("object") != nullptr));
  if (read.object) FUZZ_CHECK(read.object->is_object() && *read.object == *member("object"));
  FUZZ_CHECK(read.list.has_value() == (member("list") != nullptr));
  if (read.list) FUZZ_CHECK(Json(*read.list) == *member("list"));
  // Missing and explicit null are told apart.
  FUZZ_CHECK(read.nullable.has_value() == body.contains("nullable"));
  if (read.nullable && !*read.nullable) FUZZ_CHECK(body["nullable"].is_null());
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
  const auto object = http::parse_object(text, true);
  if (object) {
    FUZZ_CHECK(object->is_object());
    FUZZ_CHECK(json || text.find_first_not_of(" \t\r\n") == std::string_view::npos);
  } else {
    FUZZ_CHECK(!object.error().message.empty());
  }
  const auto read = http::read_body<EveryKind>(text, http::EmptyBody::kIsEmptyObject);
  FUZZ_CHECK(read.has_value() <= object.has_value());
  if (read) {
    check_read(*object, *read);
  } else {
    // The refusal is a 400 whose body is valid JSON.
    FUZZ_CHECK(read.error().status == 400);
    FUZZ_CHECK(!Json::parse(read.error().body, nullptr, false).is_discarded());
  }
  return 0;
}
