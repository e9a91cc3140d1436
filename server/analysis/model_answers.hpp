#pragma once
// Reading what a language model answered to the analysis prompts. A model
// writes free text, so nothing is taken on trust: JSON is looked for inside
// whatever the model wrapped it in, chapter times are kept within the
// meeting and in order, and every question must get its answer. An answer
// that cannot be read fails its part with a plain reason.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine.hpp"
#include "llm/chunks.hpp"

namespace skivra::server::analysis {

namespace model_error {
inline constexpr std::string_view kEmpty = "the language model gave an empty answer";
inline constexpr std::string_view kNotJson =
    "the language model did not answer with the JSON that was asked for";
inline constexpr std::string_view kOutlineShape =
    "the language model's outline is not a list of chapters with a start time and a title";
inline constexpr std::string_view kNoChapters =
    "the language model's outline has no chapter within the meeting";
inline constexpr std::string_view kInsightsShape =
    "the language model's insights are not a list of titles with answers";
inline constexpr std::string_view kUnanswered = "the language model did not answer the insight ";
inline constexpr std::string_view kCutOff =
    "the language model's answer was cut off at its length limit";
inline constexpr std::string_view kNoNotes = "the language model wrote no notes on the meeting";
inline constexpr std::string_view kTooLong =
    "the meeting is too long for the language model's context, even as notes";
inline constexpr std::string_view kContextTooSmall =
    "the language model's context is too small for the analysis prompts";
}  // namespace model_error

// The answer without a leading reasoning block ("<think>…</think>") that
// some models write before it, trimmed.
std::string answer_text(std::string_view reply);

// The first line of the answer, without quotes, emphasis or a final full
// stop, at most 255 characters.
Result<std::string> read_title(std::string_view reply);

// The paragraph as written.
Result<std::string> read_overview(std::string_view reply);

// {"chapters": [{"start_ms", "title", "summary"}]}. Each start is moved to
// the start of the sentence it falls in; one before the first sentence
// starts with it; chapters after the meeting's end, or not later than the
// chapter before, are dropped.
Result<std::vector<OutlineItem>> read_outline(std::string_view reply,
                                              const std::vector<TimedSentence>& sentences);

// {"insights": [{"title", "content"}]}, one per question. An answer is
// matched to its question by title; one whose title the model translated
// counts for the question in its place. The insights carry the questions'
// own titles; `not_discussed` stands in for an empty answer.
Result<std::vector<Insight>> read_insights(std::string_view reply,
                                           const std::vector<Question>& questions,
                                           std::string_view not_discussed);

// Notes of the map and reduce prompts: "[START_MS] note" lines. A line
// without a time belongs with the note before it (or starts at
// `first_ms`); list markers before the time are dropped.
std::vector<llm::TimedSentence> read_notes(std::string_view reply, std::int64_t first_ms);

}  // namespace skivra::server::analysis
