#pragma once
// The prompts the model-backed features send, kept as text files in
// llm/prompts/ and compiled in, so wording changes without touching code.
// Each is a template (llm/template.hpp); the placeholders each one takes are
// listed beside its name.

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "llm/template.hpp"

namespace skivra::server::llm {

struct PromptFile {
  std::string_view name;  // the file name without ".txt"
  std::string_view text;
};

// Every compiled-in prompt, in file-name order.
std::span<const PromptFile> prompt_files();

// language, transcript
inline constexpr std::string_view kTitlePrompt = "title";
// language, transcript, custom_instructions (may be empty)
inline constexpr std::string_view kOverviewPrompt = "overview";
// language, transcript; answers {"chapters": [{start_ms, title, summary}]}
inline constexpr std::string_view kOutlinePrompt = "outline";
// language, transcript, custom_instructions, questions ("TITLE: WHAT" lines);
// answers {"insights": [{title, content}]}
inline constexpr std::string_view kInsightsPrompt = "insights";
// part, parts, language, transcript (one chunk); answers "[START_MS] note" lines
inline constexpr std::string_view kMapPrompt = "map";
// language, notes (map answers joined); answers the same kind of lines
inline constexpr std::string_view kReducePrompt = "reduce";
// language, transcript (may be empty), notes (Markdown); answers Markdown
inline constexpr std::string_view kNotesPrompt = "notes";

inline constexpr std::string_view kNoSuchPrompt = "there is no prompt named ";

// The prompt `name` filled with `values`.
base::Result<std::string> build_prompt(std::string_view name, const TemplateValues& values);

}  // namespace skivra::server::llm
