#pragma once
// Prompt templates with named placeholders: "{{name}}" (lower-case letters,
// digits and '_') is replaced by the value given for `name`. Anything else,
// braces included, is kept as written. Values go in as they are and are not
// read again, so a transcript that happens to contain "{{x}}" stays text.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace skivra::server::llm {

using TemplateValues = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kMissingValue = "the prompt needs a value for ";

// Fails, naming the first placeholder without a value. Values no
// placeholder uses are ignored.
base::Result<std::string> fill_template(std::string_view text, const TemplateValues& values);

}  // namespace skivra::server::llm
