#pragma once
// Notes enhancement: a user's notes on a meeting, written as Markdown,
// rewritten into structured notes with what the meeting's transcript adds.
// An enhancer hands its reasoning and its result over piece by piece, so a
// reader can follow it while it is written.

#include <functional>
#include <string>
#include <string_view>

#include "analysis/engine.hpp"
#include "base/result.hpp"

namespace skivra::server::notepad {

struct EnhanceInput {
  std::string notes;              // Markdown; may be empty
  analysis::MeetingText meeting;  // the transcript (may be empty) and its languages
};

struct EnhanceOutput {
  // What the enhancer is doing, for the reader; not part of the result.
  std::function<void(std::string_view)> reasoning;
  // The next piece of the result (Markdown).
  std::function<void(std::string_view)> content;
};

inline constexpr std::string_view kNothingToEnhance =
    "There is nothing to enhance yet: write some notes or record the meeting first";

class Enhancer {
 public:
  virtual ~Enhancer() = default;
  // Fails with a reason a person can read; pieces already handed over are
  // not taken back.
  virtual base::Result<void> enhance(const EnhanceInput& input, const EnhanceOutput& out) const = 0;
};

}  // namespace skivra::server::notepad
