#pragma once
// The engine that has a language model write the meeting's title, overview,
// outline and insights, each from its prompt file (llm/prompts/). Every
// request fits the model's context: a transcript too long for a prompt is
// first cut into chunks, each chunk's timed notes taken (the map prompt) and
// the notes combined (the reduce prompt), and the prompt then reads the
// notes, whose times still point into the recording. The notes of a meeting
// are taken once and shared by its parts.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/engine.hpp"
#include "llm/chat.hpp"
#include "llm/chunks.hpp"
#include "llm/prompts.hpp"

namespace skivra::server::analysis {

// The model's context window, prompt and answer together, and the part of
// it kept for each answer (asked of the service as max_tokens).
struct ModelBudget {
  std::size_t context_tokens = 8192;
  std::size_t reply_tokens = 2048;

  // A quarter of the window for answers, at most 4096 tokens.
  static ModelBudget for_context(std::size_t context_tokens);
  std::size_t prompt_tokens() const { return context_tokens - reply_tokens; }
};

class ModelEngine final : public Engine {
 public:
  ModelEngine(std::shared_ptr<const llm::Client> client, ModelBudget budget);

  Result<std::string> title(const MeetingText& meeting) const override;
  Result<std::string> overview(const MeetingText& meeting) const override;
  Result<std::vector<OutlineItem>> outline(const MeetingText& meeting) const override;
  // The standard questions (actions, decisions, open questions, dates and
  // numbers), then the template's, asked in one prompt.
  Result<std::vector<Insight>> insights(const MeetingText& meeting) const override;

 private:
  // The prompt `name` with `values`, the output language and the meeting's
  // transcript, or its notes when the transcript does not fit.
  Result<std::string> prompt_for(const MeetingText& meeting, std::string_view name,
                                 llm::TemplateValues values) const;
  Result<std::string> notes_on(const std::vector<llm::TimedSentence>& lines,
                               const std::string& language) const;
  Result<std::string> ask(const std::string& prompt) const;
  bool fits(const std::string& prompt) const;
  // What a prompt leaves for the material it is filled with.
  Result<std::size_t> room_beside(std::string_view name, llm::TemplateValues values) const;

  std::shared_ptr<const llm::Client> client_;
  ModelBudget budget_;
  // The notes last taken, for the other parts of the same meeting: the key
  // is the output language and the transcript.
  mutable std::mutex notes_mutex_;
  mutable std::string notes_key_;
  mutable std::string notes_;
};

// The language the model is asked to write in, named in English ("German",
// "Simplified Chinese") from a language code ("de", "zh-CN").
std::string language_name(std::string_view code);

}  // namespace skivra::server::analysis
