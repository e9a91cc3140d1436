/*
 * Reads a tab-separated transcript from the test data directory into timed sentences, noting where
 * each "# topic:" marker falls. It can also build a longer meeting by replaying one back to back
 * in time.
 */
#include "analysis/testing/fixture.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skivra::server::analysis::testing {

FixtureMeeting load_fixture(const std::string& name) {
  const std::string path = std::string(SKIVRA_ANALYSIS_TESTDATA) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  FixtureMeeting meeting;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("# topic:")) {
      // The marker records the index the next sentence will get, so a marker before the first
      // sentence records 0.
      meeting.topic_starts.push_back(meeting.sentences.size());
      continue;
    }
    if (line.empty() || line.starts_with("#")) continue;
    std::istringstream fields(line);
    TimedSentence sentence;
    std::string start;
    std::string end;
    std::string speaker;
    std::getline(fields, start, '\t');
    std::getline(fields, end, '\t');
    std::getline(fields, speaker, '\t');
    // The text is the rest of the line, so it may itself hold tabs.
    std::getline(fields, sentence.text);
    sentence.start_ms = std::stoll(start);
    sentence.end_ms = std::stoll(end);
    sentence.speaker = speaker_label(speaker);
    meeting.speaker_ids.push_back(speaker);
    meeting.sentences.push_back(std::move(sentence));
  }
  return meeting;
}

std::vector<TimedSentence> repeated(const std::vector<TimedSentence>& sentences, int times) {
  std::vector<TimedSentence> out;
  // Each copy is shifted by the last end time plus five seconds; a meeting ending at 60000 ms
  // gives copies starting 65000 ms apart.
  const std::int64_t length = sentences.empty() ? 0 : sentences.back().end_ms + 5000;
  for (int copy = 0; copy < times; ++copy) {
    for (TimedSentence sentence : sentences) {
      sentence.start_ms += copy * length;
      sentence.end_ms += copy * length;
      out.push_back(std::move(sentence));
    }
  }
  return out;
}

}  // namespace skivra::server::analysis::testing
