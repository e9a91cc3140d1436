/*
 * Holds the command table and the logic around it. decode_args checks a request's arguments
 * against a table entry in declaration order and builds the exact rejection texts from describe
 * and expected_text. CommandRouter maps table names to sync or async bodies. handle looks the name
 * up and decodes the arguments, then either replies once (with a decode error, the not-implemented
 * text or a sync body's result) or passes the reply to an async body. Registration throws for
 * names outside the table and for repeats, so mistakes show when bodies are added.
 */
#include "lib/bridge/commands.hpp"

#include <stdexcept>

namespace skivra::bridge {
namespace {

// Caps quoted strings in error texts. A 10000-character value is shown as its first 64 characters
// plus "...".
constexpr std::size_t kQuotedValueLimit = 64;

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string: {
      std::string text = value.get<std::string>();
      if (text.size() > kQuotedValueLimit) text = text.substr(0, kQuotedValueLimit) + "...";
      // The replace handler substitutes invalid UTF-8 rather than throwing, which matters because
      // the cut can split a multi-byte character.
      return "string " + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Any other value_t, such as binary or discarded.
    default:
      return "unsupported value";
  }
}

std::string_view expected_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::kString:
      return "a string";
    case ArgKind::kBoolean:
      return "a boolean";
    case ArgKind::kObject:
      return "a map";
  }
  // Reached only for an ArgKind value outside its enumerators.
  return "a value";
}

bool has_kind(const Json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::kString:
      return value.is_string();
    case ArgKind::kBoolean:
      return value.is_boolean();
    case ArgKind::kObject:
      return value.is_object();
  }
  return false;
}

std::string invalid_args(const CommandSpec& spec, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) +
         "`: " + std::string(why);
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // A function-local static, built once on first use, so the pointers that find_command returns
  // stay valid. In an argument, a trailing true marks it optional. After a command's argument
  // list, a trailing true marks the command async.
  static const std::vector<CommandSpec> table = {
      {"show_desktop_oauth_panel", {}},
      {"restore_desktop_oauth_panel", {}},
      {"show_calendar_notification", {{"notification", ArgKind::kObject}}},
      {"open_external_url", {{"url", ArgKind::kString}}},
      {"open_calendar_meeting_url", {{"url", ArgKind::kString}}},
      {"take_desktop_launch_info", {}},
      {"take_pending_checkout_deep_link", {}},
      {"desktop_server_url", {}},
      {"desktop_saved_server_url", {}},
      {"save_desktop_server_url", {{"url", ArgKind::kString, true}}},
      {"save_export_file", {{"filename", ArgKind::kString}, {"dataBase64", ArgKind::kString}}},
      {"start_desktop_audio_capture", {}},
      {"stop_desktop_audio_capture", {}},
      {"desktop_audio_capture_status", {}},
      {"set_desktop_audio_capture_source_muted",
       {{"source", ArgKind::kString}, {"muted", ArgKind::kBoolean}}},
      {"google_oauth_desktop",
       {{"clientId", ArgKind::kString},
        {"scope", ArgKind::kString, true},
        {"accessType", ArgKind::kString, true},
        {"prompt", ArgKind::kString, true},
        {"includeGrantedScopes", ArgKind::kBoolean, true},
        {"copy", ArgKind::kObject, true}},
       true},
      {"cancel_google_oauth_desktop", {}},
      {"desktop_web_authorize",
       {{"clientId", ArgKind::kString},
        {"redirectUri", ArgKind::kString},
        {"scope", ArgKind::kString, true}},
       true},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // A linear, case-sensitive scan that returns the first exact match.
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

Result<Json> decode_args(const CommandSpec& spec, const Json& args) {
  // No argument object at all is the same as an empty one.
  if (!args.is_null() && !args.is_object()) {
    const std::string why = "invalid type: " + describe(args) + ", expected an argument map";
    if (spec.args.empty()) {
      return std::unexpected("invalid args for command `" + std::string(spec.name) + "`: " + why);
    }
    return std::unexpected(invalid_args(spec, spec.args.front().key, why));
  }
  Json decoded = Json::object();
  for (const auto& arg : spec.args) {
    const std::string key(arg.key);
    // The is_object guard keeps contains off a null argument value.
    const bool present = args.is_object() && args.contains(key);
    // An explicit null counts as absent only for optional keys. A required key given as null falls
    // through to the type check and is reported as "invalid type: null", not as missing.
    if (!present || (arg.optional && args[key].is_null())) {
      if (!arg.optional) {
        return std::unexpected(invalid_args(spec, arg.key, "missing required key `" + key + "`"));
      }
      // An absent optional key becomes null, so the body always sees every declared key.
      decoded[key] = nullptr;
      continue;
    }
    const Json& value = args[key];
    // The first argument that fails returns at once, and later arguments are not read.
    if (!has_kind(value, arg.kind)) {
      return std::unexpected(invalid_args(spec, arg.key,
                                          "invalid type: " + describe(value) + ", expected " +
                                              std::string(expected_text(arg.kind))));
    }
    // Only declared keys are copied, so extra keys in the request are dropped.
    decoded[key] = value;
  }
  return decoded;
}

std::string not_implemented(std::string_view command) {
  return "Command " + std::string(command) + " is not implemented yet on this platform";
}

void CommandRouter::on(std::string_view name, SyncHandler handler) {
  add(name, Body{std::move(handler), nullptr});
}

void CommandRouter::on_async(std::string_view name, AsyncHandler handler) {
  add(name, Body{nullptr, std::move(handler)});
}

void CommandRouter::add(std::string_view name, Body body) {
  if (find_command(name) == nullptr) {
    throw std::logic_error("not a command of the table: " + std::string(name));
  }
  // emplace leaves an existing entry in place and reports false, so a second registration throws
  // instead of replacing the first.
  if (!bodies_.emplace(std::string(name), std::move(body)).second) {
    throw std::logic_error("command registered twice: " + std::string(name));
  }
}

bool CommandRouter::handle(const shell::InvokeRequest& request, shell::Reply reply) const {
  const CommandSpec* spec = find_command(request.command);
  // An unknown name gets no reply and is left to the caller.
  if (spec == nullptr) return false;
  auto args = decode_args(*spec, request.args);
  if (!args) {
    // The name belongs to the table, so the request counts as handled even though it failed, and
    // the body never runs.
    reply(std::unexpected(args.error()));
    return true;
  }
  // bodies_ uses std::less<>, so the string_view name is looked up without building a string.
  const auto body = bodies_.find(spec->name);
  if (body == bodies_.end()) {
    reply(std::unexpected(not_implemented(spec->name)));
  } else if (body->second.async) {
    body->second.async(*args, std::move(reply));
  } else {
    reply(body->second.sync(*args));
  }
  return true;
}

}  // namespace skivra::bridge
