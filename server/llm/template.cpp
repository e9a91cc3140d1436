/*
 * Replaces {{name}} placeholders in one left-to-right pass. Text between placeholders is copied as
 * written, and inserted values are never scanned. Anything that is not a well-formed placeholder
 * stays as text.
 */
#include "llm/template.hpp"

#include <algorithm>

namespace skivra::server::llm {
namespace {

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The name of a placeholder starting at `at` ("{{"), or empty when none does.
std::string_view placeholder_at(std::string_view text, std::size_t at) {
  const std::size_t close = text.find("}}", at + 2);
  // Empty braces "{{}}" and an opening with no "}}" after it are not placeholders.
  if (close == std::string_view::npos || close == at + 2) return {};
  const std::string_view name = text.substr(at + 2, close - at - 2);
  return std::all_of(name.begin(), name.end(), is_name_character) ? name : std::string_view();
}

}  // namespace

base::Result<std::string> fill_template(std::string_view text, const TemplateValues& values) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("{{"); at != std::string_view::npos;
       at = text.find("{{", at + 1)) {
    if (at < copied) continue;
    const std::string_view name = placeholder_at(text, at);
    // Not a placeholder: the scan resumes one character later, which is how "{{{name}}}" still
    // finds the name starting at the second brace.
    if (name.empty()) continue;
    const auto value = values.find(name);
    if (value == values.end())
      return std::unexpected(std::string(kMissingValue) + std::string(name));
    out.append(text.substr(copied, at - copied));
    out.append(value->second);
    // Four bytes for the two braces on each side; "{{n}}" at 0 sets copied to 5.
    copied = at + name.size() + 4;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace skivra::server::llm
