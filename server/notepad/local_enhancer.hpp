#pragma once
// Enhancement without a model: the notes are put in order (headings kept or
// made from lines that introduce a list, every other line a bullet, to-dos
// gathered as action items), and the transcript adds its key points,
// decisions and action items, each with the time it was said.

#include <string>
#include <string_view>
#include <vector>

#include "notepad/enhancer.hpp"

namespace skivra::server::notepad {

class LocalEnhancer final : public Enhancer {
 public:
  base::Result<void> enhance(const EnhanceInput& input, const EnhanceOutput& out) const override;
};

// The notes part of the result: the notes as structured Markdown and the
// action items found in them ("- [ ] ..." lines), kept apart.
struct StructuredNotes {
  std::string body;
  std::vector<std::string> actions;
};
StructuredNotes structure_notes(std::string_view markdown);

}  // namespace skivra::server::notepad
