// IPC messages from the page: {"cmd": name, "args": {...}} read the way the
// web host reads them, then the command's arguments decoded against the table.
#include "check.hpp"
#include "lib/bridge/commands.hpp"

using namespace skivra;
using bridge::Json;

namespace {

// An accepted argument object holds exactly the declared keys, each of its
// kind (or null when optional), and decodes to itself again.
void check_decoded(const bridge::CommandSpec& spec, const Json& decoded) {
  FUZZ_CHECK(decoded.is_object());
  FUZZ_CHECK(decoded.size() == spec.args.size());
  for (const bridge::ArgSpec& arg : spec.args) {
    const auto it = decoded.find(std::string(arg.key));
    FUZZ_CHECK(it != decoded.end());
    if (it->is_null()) {
      FUZZ_CHECK(arg.optional);
      continue;
    }
    switch (arg.kind) {
      case bridge::ArgKind::kString:
        FUZZ_CHECK(it->is_string());
        break;
      case bridge::ArgKind::kBoolean:
        FUZZ_CHECK(it->is_boolean());
        break;
      case bridge::ArgKind::kObject:
        FUZZ_CHECK(it->is_object());
        break;
    }
  }
  const auto again = bridge::decode_args(spec, decoded);
  FUZZ_CHECK(again && *again == decoded);
  // What the page would send for the same arguments after a trip through text.
  const auto reparsed = bridge::decode_args(spec, Json::parse(decoded.dump()));
  FUZZ_CHECK(reparsed && *reparsed == decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Json message = Json::parse(fuzz::as_text(data, size), nullptr, false);
  if (!message.is_object()) return 0;
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return 0;
  const bridge::CommandSpec* spec = bridge::find_command(command->get<std::string>());
  if (spec == nullptr) return 0;
  const auto args_it = message.find("args");
  const Json args = args_it == message.end() ? Json() : *args_it;

  const auto decoded = bridge::decode_args(*spec, args);
  if (decoded) {
    check_decoded(*spec, *decoded);
  } else {
    FUZZ_CHECK(decoded.error().starts_with("invalid args "));
    FUZZ_CHECK(decoded.error().find(spec->name) != std::string::npos);
    FUZZ_CHECK(fuzz::valid_utf8(decoded.error()));
  }
  return 0;
}
