/*
 * Checks structure_notes against a table of input notes with their expected body and actions, and
 * checks LocalEnhancer end to end by collecting everything its callbacks receive. The enhancer
 * tests pin the section order, the times quoted on transcript lines, the key point count for a
 * short meeting, first-time-wins de-duplication, and the refusal when there is nothing to enhance.
 */
#include "notepad/local_enhancer.hpp"

#include <gtest/gtest.h>

namespace skivra::server::notepad {
namespace {

TEST(StructureNotes, LinesBecomeHeadingsBulletsAndActionItems) {
  // Each row traces one input: "Agenda:\n- pricing\n  - tiers\n# Risks\nhiring" gives heading
  // Agenda, a bullet and a level-one bullet, then heading Risks with blank lines around it and
  // "hiring" as a bullet.
  const struct {
    const char* notes;
    const char* body;
    std::vector<std::string> actions;
  } rows[] = {
      {"", "", {}},
      {"pricing is too high\nmove launch", "- pricing is too high\n- move launch", {}},
      // A short line ending in a colon introduces a list; headings are kept.
      {"Agenda:\n- pricing\n  - tiers\n# Risks\nhiring",
       "### Agenda\n\n- pricing\n  - tiers\n\n### Risks\n\n- hiring",
       {}},
      // To-dos in any of the usual spellings are gathered, checked ones kept checked.
      {"TODO: book the room\n- [ ] send the deck\n- [x] call Ann\n* Action: hire\nAI: fix bug\n"
       "Follow up - Bob",
       "",
       {"- [ ] book the room", "- [ ] send the deck", "- [x] call Ann", "- [ ] hire",
        "- [ ] fix bug", "- [ ] Bob"}},
      // Words that merely start like a cue are notes.
      {"Actionable ideas\nAI models are cheap\ntodos",
       "- Actionable ideas\n- AI models are cheap\n- todos",
       {}},
      // Ordered lists keep their numbers; quotes and code stay as written.
      {"1. first\n2) second\n> quoted\n```\n# not a heading\n```",
       "1. first\n2. second\n> quoted\n\n```\n# not a heading\n```",
       {}},
      // An unclosed fence is closed so the sections after it stay sections.
      {"```\ncode", "```\ncode\n```", {}},
  };
  // SCOPED_TRACE labels any failure with the row's input notes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.notes);
    const StructuredNotes notes = structure_notes(row.notes);
    EXPECT_EQ(notes.body, row.body);
    EXPECT_EQ(notes.actions, row.actions);
  }
}

// Sets both language and output language to "en", so the English headings and wording are used.
analysis::MeetingText meeting_of(std::vector<analysis::TimedSentence> sentences) {
  analysis::MeetingText meeting;
  meeting.sentences = std::move(sentences);
  meeting.language = meeting.output_language = "en";
  return meeting;
}

// The callbacks capture this, so a Collected must outlive the enhance call it is handed to; pieces
// are appended in arrival order.
struct Collected {
  std::string reasoning;
  std::string content;
  EnhanceOutput output() {
    return {.reasoning = [this](std::string_view d) { reasoning += d; },
            .content = [this](std::string_view d) { content += d; }};
  }
};

TEST(LocalEnhancer, AddsKeyPointsDecisionsAndActionsWithTheirTimes) {
  const analysis::MeetingText meeting = meeting_of({
      {0, 4000, "发言人 1", "Welcome everyone, today we review the launch plan for the new app."},
      {5000, 9000, "发言人 2",
       "The launch plan depends on the pricing review and the beta feedback."},
      {65000, 70000, "发言人 1", "We decided to launch the app in May after the pricing review."},
      {71000, 76000, "发言人 2", "I will send the beta feedback report by Friday."},
      {80000, 85000, "发言人 1",
       "The pricing review should compare the launch price with competitors."},
  });
  Collected got;
  // The notes give body "### Launch\n\n- May?" and the to-do "- [ ] book room", which leads the
  // action items ahead of the transcript's.
  ASSERT_TRUE(LocalEnhancer().enhance(
      {.notes = "Launch:\n- May?\nTODO: book room", .meeting = meeting}, got.output()));
  const std::string& md = got.content;
  // Notes first, then the sections in a fixed order.
  const auto notes = md.find("## Notes\n\n### Launch\n\n- May?");
  const auto actions = md.find("## Action items\n\n- [ ] book room\n");
  const auto key_points = md.find("## Key points\n\n");
  const auto decisions = md.find("## Decisions\n\n");
  ASSERT_NE(notes, std::string::npos) << md;
  ASSERT_NE(actions, std::string::npos) << md;
  ASSERT_NE(key_points, std::string::npos) << md;
  ASSERT_NE(decisions, std::string::npos) << md;
  EXPECT_LT(notes, actions);
  EXPECT_LT(actions, key_points);
  EXPECT_LT(key_points, decisions);
  // The transcript's action and decision, quoted with the time they were said.
  EXPECT_NE(md.find("- [ ] 发言人 2: I will send the beta feedback report by Friday. (01:11)"),
            std::string::npos)
      << md;
  // 65000 ms is quoted as (01:05) and 71000 ms as (01:11); the decision is searched for only after
  // the Decisions heading.
  EXPECT_NE(
      md.find("We decided to launch the app in May after the pricing review. (01:05)", decisions),
      std::string::npos)
      << md;
  // Three key points, each a bullet with a time.
  const std::string points = md.substr(key_points, decisions - key_points);
  // Five sentences give 5/60 + 3 = 3 key points; every "\n- " bullet in the section must have a
  // ")\n" after it, so each point ends with its time.
  std::size_t timed = 0;
  for (auto at = points.find("\n- "); at != std::string::npos; at = points.find("\n- ", at + 1)) {
    EXPECT_NE(points.find(")\n", at), std::string::npos);
    ++timed;
  }
  EXPECT_EQ(timed, 3u) << points;
  // Only the presence of reasoning is checked; its wording is free.
  EXPECT_FALSE(got.reasoning.empty());
}

TEST(LocalEnhancer, AnActionSaidTwiceIsListedOnceAtItsFirstTime) {
  const analysis::MeetingText meeting = meeting_of({
      {25000, 28000, "发言人 1", "I will prepare the demo meetings by Wednesday."},
      {33000, 36000, "发言人 1", "I will prepare the demo meetings by Wednesday."},
      {40000, 44000, "发言人 2", "We decided to ship the beta next week."},
      {50000, 54000, "发言人 2", "We decided to ship the beta next week."},
  });
  Collected got;
  // The repeats 8 and 10 seconds later have identical text, so only the (00:25) action and the
  // (00:40) decision survive; empty notes still go ahead because the transcript is not empty.
  ASSERT_TRUE(LocalEnhancer().enhance({.notes = "", .meeting = meeting}, got.output()));
  const std::string& md = got.content;
  const std::string action =
      "- [ ] 发言人 1: I will prepare the demo meetings by Wednesday. (00:25)";
  ASSERT_NE(md.find(action), std::string::npos) << md;
  EXPECT_EQ(md.find("by Wednesday. (00:33)"), std::string::npos) << md;
  const auto decisions = md.find("## Decisions");
  ASSERT_NE(decisions, std::string::npos) << md;
  EXPECT_NE(md.find("next week. (00:40)", decisions), std::string::npos) << md;
  EXPECT_EQ(md.find("next week. (00:50)", decisions), std::string::npos) << md;
}

TEST(LocalEnhancer, NotesAloneOrNothingAtAll) {
  Collected got;
  ASSERT_TRUE(
      LocalEnhancer().enhance({.notes = "pricing", .meeting = meeting_of({})}, got.output()));
  // With no transcript only the Notes section is streamed, without empty Action items, Key points
  // or Decisions headings.
  EXPECT_EQ(got.content, "## Notes\n\n- pricing\n\n");

  Collected none;
  const auto refused =
      LocalEnhancer().enhance({.notes = " \n\n", .meeting = meeting_of({})}, none.output());
  // Notes of whitespace and blank lines structure to nothing, so with no sentences the call fails
  // before streaming any content.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNothingToEnhance);
  EXPECT_EQ(none.content, "");
}

}  // namespace
}  // namespace skivra::server::notepad
