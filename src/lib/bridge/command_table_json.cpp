// Writes the command table as JSON at build time, so the front end's desktop
// door can be checked against the very table the program dispatches with:
// {"commands": [{"name", "async", "args": [{"key", "kind", "optional"}]}]}.
#include <cstdio>
#include <fstream>
#include <string_view>

#include "lib/bridge/commands.hpp"

namespace {

using skivra::bridge::ArgKind;
using skivra::shell::Json;

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::kString:
      return "string";
    case ArgKind::kBoolean:
      return "boolean";
    case ArgKind::kObject:
      return "object";
  }
  return "unknown";
}

Json table_json() {
  Json commands = Json::array();
  for (const auto& spec : skivra::bridge::command_table()) {
    Json args = Json::array();
    for (const auto& arg : spec.args) {
      args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}, {"optional", arg.optional}});
    }
    commands.push_back({{"name", spec.name}, {"async", spec.async}, {"args", std::move(args)}});
  }
  return Json{{"commands", std::move(commands)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.json>\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << table_json().dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "command_table_json: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
