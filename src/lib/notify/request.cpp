#include "lib/notify/request.hpp"

namespace skivra::notify {
namespace {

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

std::string rejected(std::string_view why) {
  return "invalid args `notification` for command `show_calendar_notification`: " +
         std::string(why);
}

std::string wrong_type_text(const std::string& member, std::string_view expected,
                            const shell::Json& found) {
  return "invalid type for `" + member + "`: expected " + std::string(expected) + ", found " +
         std::string(type_name(found));
}

// Reads the members of one object; the first problem ends the decoding.
class Reader {
 public:
  Reader(const shell::Json& object, std::string prefix)
      : object_(object), prefix_(std::move(prefix)) {}

  std::string text(const char* key) {
    const shell::Json* value = find(key, true);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      wrong_type(key, *value, "a string");
      return {};
    }
    return value->get<std::string>();
  }

  std::optional<std::string> optional_text(const char* key) {
    const shell::Json* value = find(key, false);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      wrong_type(key, *value, "a string or null");
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  bool optional_flag(const char* key) {
    const shell::Json* value = find(key, false);
    if (value == nullptr || value->is_null()) return false;
    if (!value->is_boolean()) {
      wrong_type(key, *value, "a boolean");
      return false;
    }
    return value->get<bool>();
  }

  const shell::Json* array(const char* key) {
    const shell::Json* value = find(key, true);
    if (value != nullptr && !value->is_array()) {
      wrong_type(key, *value, "an array");
      return nullptr;
    }
    return value;
  }

  std::optional<std::string>& error() { return error_; }

 private:
  const shell::Json* find(const char* key, bool required) {
    if (error_) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) error_ = rejected("missing field `" + prefix_ + key + "`");
      return nullptr;
    }
    return &*it;
  }

  void wrong_type(const char* key, const shell::Json& value, std::string_view expected) {
    error_ = rejected(wrong_type_text(prefix_ + key, expected, value));
  }

  const shell::Json& object_;
  std::string prefix_;
  std::optional<std::string> error_;
};

}  // namespace

shell::Result<ReminderRequest> decode_request(const shell::Json& notification) {
  if (!notification.is_object()) {
    return std::unexpected(rejected("invalid type: expected an object, found " +
                                    std::string(type_name(notification))));
  }
  Reader reader(notification, "");
  ReminderRequest request;
  request.notification_id = reader.text("notificationId");
  request.event_key = reader.text("eventKey");
  request.calendar_event_token = reader.optional_text("calendarEventToken");
  request.meeting_title = reader.text("meetingTitle");
  request.title = reader.text("title");
  request.body = reader.text("body");
  const shell::Json* actions = reader.array("actions");
  if (reader.error()) return std::unexpected(*reader.error());

  for (std::size_t i = 0; i < actions->size(); ++i) {
    const shell::Json& entry = (*actions)[i];
    const std::string where = "actions[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
      return std::unexpected(rejected(wrong_type_text(where, "an object", entry)));
    }
    Reader action_reader(entry, where + ".");
    ReminderAction action;
    action.id = action_reader.text("id");
    action.title = action_reader.text("title");
    action.primary = action_reader.optional_flag("primary");
    if (action_reader.error()) return std::unexpected(*action_reader.error());
    request.actions.push_back(std::move(action));
  }
  return request;
}

}  // namespace skivra::notify
