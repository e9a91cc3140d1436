#pragma once
// Runs an engine over a meeting's finished transcript and stores what it
// gives: the title (only when the meeting has none), the overview, the
// outline and the insights, each only when the owner's template for the
// workspace enables it. Each part lands on its own, setting its status bit;
// a part that fails leaves the others and records a plain reason. A run
// replaces what an earlier run stored. Two runs of one meeting never
// interleave: a run holds the meeting's lease while it works and others
// wait for it.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine.hpp"
#include "store/database.hpp"
#include "store/meetings.hpp"

namespace skivra::server::analysis {

// The names of the parts, as failures are recorded under them.
inline constexpr std::string_view kTitlePart = "title";
inline constexpr std::string_view kOverviewPart = "overview";
inline constexpr std::string_view kOutlinePart = "outline";
inline constexpr std::string_view kInsightsPart = "insights";

struct RunReport {
  std::vector<std::string> landed = {};            // parts stored, in order
  std::map<std::string, std::string> failed = {};  // part -> reason
  std::string skipped = {};                        // why nothing ran; empty when it ran
};

struct PipelineOptions {
  // A run holds its meeting this long past its last part; a run killed
  // with its process blocks the meeting at most this long.
  std::int64_t lease_ms = 10 * 60 * 1000;
  std::int64_t wait_ms = 200;  // between looks at a lease held by another run
};

class Pipeline {
 public:
  Pipeline(store::Database& database, const Engine& engine, std::function<std::int64_t()> clock_ms,
           PipelineOptions options = {});

  // Analyses the meeting of `token` as `holder` (a name no other run uses
  // at the same time). Waits while another run holds the meeting, until
  // `should_stop` says to give up. Fails only when the store does, or when
  // stopped; the engine's failures are in the report.
  Result<RunReport> run(std::string_view token, std::string_view holder,
                        const std::function<bool()>& should_stop) const;

 private:
  store::Database& database_;
  const Engine& engine_;
  std::function<std::int64_t()> clock_ms_;
  PipelineOptions options_;
};

// A meeting as an engine reads it: its transcript with speaker labels, its
// language and the output language its owner asks for, and the owner's
// template for the workspace.
Result<MeetingText> read_meeting_text(store::Database& database, const store::Meeting& meeting);

// What a stored template asks for; a missing or unreadable template asks
// for everything, without questions.
struct TemplateChoice {
  Parts parts;
  std::vector<Question> questions;
  std::string instructions;
};
TemplateChoice read_template(const std::optional<std::string>& stored);

}  // namespace skivra::server::analysis
