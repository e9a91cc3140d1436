#pragma once
// The engine that needs no model: everything it writes is picked from the
// transcript (extractive), so it works offline, on one core, and gives the
// same results for the same input. Quotes stay in the transcript's language;
// only its own headings follow the output language (Chinese for "zh…",
// English otherwise).

#include "analysis/engine.hpp"

namespace skivra::server::analysis {

class LocalEngine final : public Engine {
 public:
  Result<std::string> title(const MeetingText& meeting) const override;
  // The most central sentences (TextRank over TF-IDF similarity), none
  // repeating another, in time order, one a line with the speaker's label.
  Result<std::string> overview(const MeetingText& meeting) const override;
  // Chapters where the vocabulary changes, titled by their key phrases and
  // summed up by their most central sentences.
  Result<std::vector<OutlineItem>> outline(const MeetingText& meeting) const override;
  Result<std::vector<Insight>> insights(const MeetingText& meeting) const override;
};

}  // namespace skivra::server::analysis
