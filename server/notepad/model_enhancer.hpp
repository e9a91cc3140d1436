#pragma once
// Enhancement by a language model: the notes prompt (llm/prompts/notes.txt)
// with the notes and the meeting's transcript, the model's reply streamed
// through as the result. A transcript longer than the prompt leaves room
// for is shortened to the sentences that fit, spread over the whole meeting.

#include <memory>

#include "analysis/model_engine.hpp"
#include "llm/chat.hpp"
#include "notepad/enhancer.hpp"

namespace skivra::server::notepad {

class ModelEnhancer final : public Enhancer {
 public:
  ModelEnhancer(std::shared_ptr<const llm::Client> client, analysis::ModelBudget budget)
      : client_(std::move(client)), budget_(budget) {}

  base::Result<void> enhance(const EnhanceInput& input, const EnhanceOutput& out) const override;

 private:
  std::shared_ptr<const llm::Client> client_;
  analysis::ModelBudget budget_;
};

inline constexpr std::string_view kModelFailed = "The language model could not enhance the notes: ";
inline constexpr std::string_view kNotesTooLong = "The notes are too long to enhance in one go";

}  // namespace skivra::server::notepad
