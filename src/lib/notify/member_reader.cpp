/*
 * Reads typed members from one JSON object while keeping only the first error. Every getter goes
 * through find, which returns null once an error is recorded, so later reads do nothing and the
 * first message stays. Callers read all members, then check error() once. Required readers (text,
 * array) fail on a missing key. Optional readers accept an absent or null member and fall back to
 * nullopt or false.
 */
#include "lib/notify/member_reader.hpp"

namespace skivra::notify {

// Signed, unsigned and floating numbers all report "a number".
std::string_view type_name(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::null:
      return "null";
    case shell::Json::value_t::boolean:
      return "a boolean";
    case shell::Json::value_t::number_integer:
    case shell::Json::value_t::number_unsigned:
    case shell::Json::value_t::number_float:
      return "a number";
    case shell::Json::value_t::string:
      return "a string";
    case shell::Json::value_t::array:
      return "an array";
    case shell::Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

std::string wrong_type_text(const std::string& member, std::string_view expected,
                            const shell::Json& found) {
  return "invalid type for `" + member + "`: expected " + std::string(expected) + ", found " +
         std::string(type_name(found));
}

std::string MemberReader::text(const char* key) {
  const shell::Json* value = find(key, true);
  // find has already recorded the missing-field error; the empty string is only a placeholder.
  if (value == nullptr) return {};
  if (!value->is_string()) {
    wrong_type(key, *value, "a string");
    return {};
  }
  return value->get<std::string>();
}

std::optional<std::string> MemberReader::optional_text(const char* key) {
  const shell::Json* value = find(key, false);
  // Absent or null is not an error here.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    wrong_type(key, *value, "a string or null");
    return std::nullopt;
  }
  return value->get<std::string>();
}

bool MemberReader::optional_flag(const char* key) {
  const shell::Json* value = find(key, false);
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) {
    wrong_type(key, *value, "a boolean");
    return false;
  }
  return value->get<bool>();
}

// Both a missing key and a non-array value return null with the error set. A returned pointer
// points into the read object and is valid only while that object is.
const shell::Json* MemberReader::array(const char* key) {
  const shell::Json* value = find(key, true);
  if (value != nullptr && !value->is_array()) {
    wrong_type(key, *value, "an array");
    return nullptr;
  }
  return value;
}

const shell::Json* MemberReader::find(const char* key, bool required) {
  // Once an error is set, every later lookup stops here, which keeps the first message.
  if (error_) return nullptr;
  const auto it = object_.find(key);
  if (it == object_.end()) {
    // For example, rejection plus "missing field `options.title`" when the prefix is "options.".
    if (required) error_ = rejection_ + "missing field `" + prefix_ + key + "`";
    return nullptr;
  }
  return &*it;
}

void MemberReader::wrong_type(const char* key, const shell::Json& value,
                              std::string_view expected) {
  error_ = rejection_ + wrong_type_text(prefix_ + key, expected, value);
}

}  // namespace skivra::notify
