/*
 * Looks up a compiled-in prompt by name with a linear search over prompt_files(), then fills its
 * text with fill_template. An unknown name fails with kNoSuchPrompt followed by the name.
 */
#include "llm/prompts.hpp"

#include <algorithm>

namespace skivra::server::llm {

base::Result<std::string> build_prompt(std::string_view name, const TemplateValues& values) {
  const auto files = prompt_files();
  const auto file = std::find_if(files.begin(), files.end(), [&](const PromptFile& candidate) {
    return candidate.name == name;
  });
  if (file == files.end()) return std::unexpected(std::string(kNoSuchPrompt) + std::string(name));
  return fill_template(file->text, values);
}

}  // namespace skivra::server::llm
