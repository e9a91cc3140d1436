/*
 * Turns meeting notes into a model request and streams the reply back. The notes prompt is first
 * filled with an empty transcript to measure its fixed cost. It is then filled again with as many
 * transcript lines as the remaining prompt budget allows. fitting_transcript samples every n-th
 * sentence line, so a meeting that is too long is still covered from start to end. A progress line
 * goes to the output's reasoning before the request, and only non-empty text deltas reach its
 * content.
 */
#include "notepad/model_enhancer.hpp"

#include "llm/chunks.hpp"
#include "llm/prompts.hpp"
#include "llm/tokens.hpp"

namespace skivra::server::notepad {
namespace {

// The transcript lines that fit `room` tokens: all of them, or every n-th
// so that what is left still covers the meeting from start to end.
std::string fitting_transcript(const analysis::MeetingText& meeting, std::size_t room) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (const analysis::TimedSentence& s : meeting.sentences) {
    lines.push_back(
        llm::sentence_line({.start_ms = s.start_ms, .speaker = s.speaker, .text = s.text}));
    total += llm::estimate_tokens(lines.back());
  }
  std::size_t step = 1;
  if (total > room && room > 0) step = (total + room - 1) / room;
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < lines.size(); i += step) {
    const std::size_t cost = llm::estimate_tokens(lines[i]);
    // Sampled lines differ in length, so the step alone may still overshoot. Stopping at the first
    // line that does not fit drops the end of the meeting rather than going past room.
    if (used + cost > room) break;
    if (!out.empty()) out += '\n';
    out += lines[i];
    used += cost;
  }
  return out;
}

}  // namespace

base::Result<void> ModelEnhancer::enhance(const EnhanceInput& input,
                                          const EnhanceOutput& out) const {
  // Notes made only of spaces, tabs or line breaks count as empty. The call is refused only when
  // the transcript has no sentences as well.
  if (input.notes.find_first_not_of(" \t\r\n") == std::string::npos &&
      input.meeting.sentences.empty()) {
    return std::unexpected(std::string(kNothingToEnhance));
  }
  llm::TemplateValues values{{"language", analysis::language_name(input.meeting.output_language)},
                             {"notes", input.notes},
                             {"transcript", ""}};
  auto frame = llm::build_prompt(llm::kNotesPrompt, values);
  if (!frame) return std::unexpected(frame.error());
  const std::size_t framing = llm::estimate_tokens(*frame) + llm::kTokensPerMessage;
  // Refusing when the framing fills the whole budget also keeps the unsigned subtraction below
  // from wrapping around.
  if (framing >= budget_.prompt_tokens()) return std::unexpected(std::string(kNotesTooLong));
  values["transcript"] = fitting_transcript(input.meeting, budget_.prompt_tokens() - framing);
  auto prompt = llm::build_prompt(llm::kNotesPrompt, values);
  if (!prompt) return std::unexpected(prompt.error());

  out.reasoning("Asking the language model to rewrite the notes with the transcript (" +
                std::to_string(input.meeting.sentences.size()) + " sentences).\n");
  llm::Request request = llm::Request::of({llm::Message::user(std::move(*prompt))});
  request.max_tokens = static_cast<int>(budget_.reply_tokens);
  // The callback runs during stream and writes through the captured out; deltas with no text are
  // skipped.
  auto reply = client_->stream(request, [&out](const llm::Delta& delta) {
    if (!delta.text.empty()) out.content(delta.text);
  });
  if (!reply) return std::unexpected(std::string(kModelFailed) + reply.error());
  return {};
}

}  // namespace skivra::server::notepad
