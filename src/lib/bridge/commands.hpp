// The program's command vocabulary: the fifteen command names with their
// argument keys and types, argument decoding with the exact rejection texts,
// and the router that runs a command's body.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace skivra::bridge {

using shell::Json;
using shell::Result;

enum class ArgKind { kString, kBoolean, kObject };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  bool async = false;  // runs on a worker; several calls may be outstanding
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in table order. Success: an object with exactly the
// declared keys (an absent optional key becomes null). Failure: the
// "invalid args `key` for command `name`: ..." text.
Result<Json> decode_args(const CommandSpec& spec, const Json& args);

using SyncHandler = std::function<Result<Json>(const Json& args)>;
using AsyncHandler = std::function<void(const Json& args, shell::Reply reply)>;

class CommandRouter {
 public:
  // Registers the body of a table command. Registering a name that is not in
  // the table, or twice, is a programming error and throws.
  void on(std::string_view name, SyncHandler handler);
  void on_async(std::string_view name, AsyncHandler handler);

  // The shell's command handler: false for names outside the table.
  bool handle(const shell::InvokeRequest& request, shell::Reply reply) const;

 private:
  struct Body {
    SyncHandler sync;
    AsyncHandler async;
  };
  void add(std::string_view name, Body body);
  std::map<std::string, Body, std::less<>> bodies_;
};

// What a table command without a body on this platform rejects with.
std::string not_implemented(std::string_view command);

}  // namespace skivra::bridge
