// Reads the members of a request object one by one; the first problem ends
// the reading with the bridge's "invalid args" text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace skivra::notify {

// "a string", "an object", ... for the found-type part of a rejection.
std::string_view type_name(const shell::Json& value);

// "invalid type for `<member>`: expected <expected>, found <type>".
std::string wrong_type_text(const std::string& member, std::string_view expected,
                            const shell::Json& found);

class MemberReader {
 public:
  // `rejection` starts every error text ("invalid args `x` for command `y`: ");
  // `prefix` goes before member names ("actions[0].").
  MemberReader(const shell::Json& object, std::string rejection, std::string prefix = {})
      : object_(object), rejection_(std::move(rejection)), prefix_(std::move(prefix)) {}

  std::string text(const char* key);
  std::optional<std::string> optional_text(const char* key);
  bool optional_flag(const char* key);
  const shell::Json* array(const char* key);

  std::optional<std::string>& error() { return error_; }

 private:
  const shell::Json* find(const char* key, bool required);
  void wrong_type(const char* key, const shell::Json& value, std::string_view expected);

  const shell::Json& object_;
  std::string rejection_;
  std::string prefix_;
  std::optional<std::string> error_;
};

}  // namespace skivra::notify
