#pragma once
// The meetings under testdata/ as the engine sees them, with the places
// where their authors turned to a new topic.

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/engine.hpp"

namespace skivra::server::analysis::testing {

struct FixtureMeeting {
  std::vector<TimedSentence> sentences;   // speakers already labelled
  std::vector<std::string> speaker_ids;   // per sentence, as the transcript has them
  std::vector<std::size_t> topic_starts;  // sentence indices; the first is 0
};

// `name` is a file in testdata/ ("english_meeting.tsv").
FixtureMeeting load_fixture(const std::string& name);

// `meeting` played `times` times in a row, later copies shifted in time.
std::vector<TimedSentence> repeated(const std::vector<TimedSentence>& sentences, int times);

}  // namespace skivra::server::analysis::testing
