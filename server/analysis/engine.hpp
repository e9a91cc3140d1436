#pragma once
// The one interface every meeting-intelligence engine offers: a title, an
// overview, an outline and insights over a finished transcript. The
// pipeline (pipeline.hpp) decides which parts to ask for and stores them;
// an engine only turns text into results, so a model-backed engine and the
// local one are interchangeable.
//
// Engines name speakers by their labels as the sentences carry them, so the
// page can show each label as that speaker's chip.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace skivra::server::analysis {

using base::Result;

// Failure texts of the analysis, stored as the reason a part did not land.
namespace analysis_error {
inline constexpr std::string_view kNoWords = "nothing was said that a title could be made from";
inline constexpr std::string_view kLiveMeeting = "the meeting is still being recorded";
inline constexpr std::string_view kStopped = "the analysis was stopped before it finished";
inline constexpr std::string_view kLeaseLost = "another run took the meeting over";
inline constexpr std::string_view kBadPayload =
    "an analysis job names its meeting as {\"meeting\": token}";
}  // namespace analysis_error

struct TimedSentence {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string speaker;  // the label to write ("发言人 2"); empty when not known
  std::string text;
};

// A question the workspace's template asks of every meeting.
struct Question {
  std::string title;
  std::string description;
};

// Which parts the template wants.
struct Parts {
  bool overview = true;
  bool outline = true;
  bool insights = true;
};

struct MeetingText {
  std::vector<TimedSentence> sentences;  // in time order
  // The transcript's language and the language results should be written
  // in ("en", "en-US", "zh-CN", …); equal unless the account asks otherwise.
  std::string language;
  std::string output_language;
  Parts parts;
  std::vector<Question> questions;
  std::string instructions;  // the template's free-form guidance; may be empty
};

struct OutlineItem {
  std::int64_t start_ms = 0;
  std::string title;
  std::string text;
};

struct Insight {
  std::string title;
  std::string content;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Each call may run on any thread. A result depends only on the meeting
  // given; an engine may keep work that several parts of one meeting share.
  virtual Result<std::string> title(const MeetingText& meeting) const = 0;
  virtual Result<std::string> overview(const MeetingText& meeting) const = 0;
  // Chapters in time order, start times increasing.
  virtual Result<std::vector<OutlineItem>> outline(const MeetingText& meeting) const = 0;
  // The standard insights, then one per question.
  virtual Result<std::vector<Insight>> insights(const MeetingText& meeting) const = 0;
};

// The label the page turns into a speaker chip: "发言人 " and the numeric
// speaker id. Ids that are not numbers ("Unknown") have no chip and get no
// label.
std::string speaker_label(std::string_view speaker_id);

// "05:09", or "01:05:09" from one hour on.
std::string clock_time(std::int64_t ms);

}  // namespace skivra::server::analysis
