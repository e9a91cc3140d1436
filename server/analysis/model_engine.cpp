/*
 * Answers the analysis questions about a meeting by filling prompt templates with its transcript
 * and asking a language model through a shared client. Each public method builds its prompt with
 * prompt_for, sends it with ask and hands the reply to the matching reader. When the full
 * transcript does not fit the prompt budget, prompt_for falls back to notes made by notes_on: a
 * map pass writes timed notes for each chunk that fits, and reduce passes merge them until one
 * batch remains. Those notes are cached under a mutex, keyed by language and transcript, so later
 * prompts for the same transcript reuse them.
 */
#include "analysis/model_engine.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "analysis/cues.hpp"
#include "analysis/model_answers.hpp"
#include "analysis/terms.hpp"
#include "llm/tokens.hpp"

namespace skivra::server::analysis {
namespace {

// Combining notes that do not fit one reduce prompt takes rounds, each
// combining groups of them; a model whose notes do not shrink would go on
// for ever.
constexpr int kMaxReduceRounds = 4;
// Below this a prompt's material would be cut into scraps.
constexpr std::size_t kMinMaterialTokens = 128;
// No analysis answer needs more; a larger window is better spent on material.
constexpr std::size_t kMaxReplyTokens = 4096;
constexpr std::string_view kNothingSaid = "the transcript is empty";

// A single-message prompt's cost: the text's estimate plus the per-message overhead, the same
// measure used for fitting prompts and for measuring frames.
std::size_t prompt_tokens(std::string_view prompt) {
  return llm::estimate_tokens(prompt) + llm::kTokensPerMessage;
}

// Converts to the llm sentence type, carrying start, speaker and text; end times are not passed
// on.
std::vector<llm::TimedSentence> transcript_lines(const MeetingText& meeting) {
  std::vector<llm::TimedSentence> lines;
  lines.reserve(meeting.sentences.size());
  for (const TimedSentence& s : meeting.sentences) {
    lines.push_back({.start_ms = s.start_ms, .speaker = s.speaker, .text = s.text});
  }
  return lines;
}

// One sentence_line per sentence, separated by line breaks; this also turns the final merged notes
// into the transcript value.
std::string joined(const std::vector<llm::TimedSentence>& lines) {
  std::string out;
  for (const llm::TimedSentence& line : lines) {
    if (!out.empty()) out += '\n';
    out += llm::sentence_line(line);
  }
  return out;
}

// Sums line estimates without the line breaks; used only to compare one reduce round's notes with
// the next.
std::size_t tokens_of(const std::vector<llm::TimedSentence>& lines) {
  std::size_t tokens = 0;
  for (const llm::TimedSentence& line : lines)
    tokens += llm::estimate_tokens(llm::sentence_line(line));
  return tokens;
}

// Length of a UTF-8 sequence from its lead byte: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and
// 11110xxx 4; a continuation or invalid byte counts as 1 so a cut still advances.
std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80           ? 1
         : (lead >> 5) == 0x6  ? 2
         : (lead >> 4) == 0xE  ? 3
         : (lead >> 3) == 0x1E ? 4
                               : 1;
}

// `text` in pieces of at most `room` tokens, cut between words, or between
// characters inside a word that alone is over. Estimates add up across such
// cuts (a word cut in two never counts less), so each piece fits.
std::vector<std::string> pieces_within(std::string_view text, std::size_t room) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t cost = 0;
  // Starts a new piece when the unit would push a non-empty piece over room; a unit alone over
  // room still goes into an empty piece, so the loop always advances.
  const auto add = [&](std::string_view unit, bool spaced) {
    const std::size_t unit_cost = llm::estimate_tokens(unit);
    if (!piece.empty() && cost + unit_cost > room) {
      pieces.push_back(std::move(piece));
      piece.clear();
      cost = 0;
    }
    // Words are joined with a space; fragments after the first of a cut word are glued on without
    // one.
    if (!piece.empty() && spaced) piece += ' ';
    piece += unit;
    cost += unit_cost;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    const std::string_view word = text.substr(start, end - start);
    // A word over room is added one character at a time, so it may span several pieces while its
    // first fragment still follows the previous word with a space.
    if (llm::estimate_tokens(word) <= room) {
      add(word, true);
    } else {
      for (std::size_t c = 0; c < word.size();) {
        const std::size_t length =
            std::min(utf8_length(static_cast<unsigned char>(word[c])), word.size() - c);
        add(word.substr(c, length), c == 0);
        c += length;
      }
    }
    at = end;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// The lines with any line over `room` tokens cut into lines of the same
// time and speaker that fit.
std::vector<llm::TimedSentence> fitted(std::vector<llm::TimedSentence> lines, std::size_t room) {
  std::vector<llm::TimedSentence> out;
  out.reserve(lines.size());
  for (llm::TimedSentence& line : lines) {
    // Lines that fit are kept unchanged.
    if (llm::estimate_tokens(llm::sentence_line(line)) <= room) {
      out.push_back(std::move(line));
      continue;
    }
    // The line's prefix is measured with its text emptied and the text is split into the room left
    // beside it: room 100 and a 12-token prefix give pieces of at most 88; with no room left each
    // piece gets 1.
    llm::TimedSentence frame = line;
    frame.text.clear();
    const std::size_t framing = llm::estimate_tokens(llm::sentence_line(frame));
    for (std::string& piece : pieces_within(line.text, room > framing ? room - framing : 1)) {
      // Every piece keeps the original line's time and speaker, so chunking and notes still place
      // it.
      out.push_back({.start_ms = line.start_ms, .speaker = line.speaker, .text = std::move(piece)});
    }
  }
  return out;
}

// One line of the questions list: line breaks would start another question.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::ranges::replace_if(
      out, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

// The four built-in questions come first, in the output language's wording, followed by the
// meeting's own; read_insights matches answers by position in this order and returns insights in
// it.
std::vector<Question> asked_questions(const MeetingText& meeting) {
  const Wording& wording = wording_for(meeting.output_language);
  std::vector<Question> questions = {
      {wording.actions, "tasks someone took on or was given, each with its owner and any due date"},
      {wording.decisions, "what the meeting decided"},
      {wording.open_questions, "questions that were raised and left open"},
      {wording.dates_and_numbers,
       "dates, deadlines, amounts and other figures that matter, each with what it refers to"},
  };
  questions.insert(questions.end(), meeting.questions.begin(), meeting.questions.end());
  return questions;
}

// One question per line as the title or "title: description", which becomes the questions value of
// the insights prompt.
std::string question_lines(const std::vector<Question>& questions) {
  std::string out;
  for (const Question& q : questions) {
    if (!out.empty()) out += '\n';
    out += one_line(q.title);
    if (!q.description.empty()) out += ": " + one_line(q.description);
  }
  return out;
}

}  // namespace

// A quarter of the context goes to the reply, up to 4096 tokens: 8192 gives 2048, while 32768 and
// more give 4096.
ModelBudget ModelBudget::for_context(std::size_t context_tokens) {
  return {.context_tokens = context_tokens,
          .reply_tokens = std::min(context_tokens / 4, kMaxReplyTokens)};
}

ModelEngine::ModelEngine(std::shared_ptr<const llm::Client> client, ModelBudget budget)
    : client_(std::move(client)), budget_(budget) {}

// Each analysis method takes the same path: prompt_for, ask, then the matching reader; the first
// error from any step is returned as it is.
Result<std::string> ModelEngine::title(const MeetingText& meeting) const {
  auto prompt = prompt_for(meeting, llm::kTitlePrompt, {});
  if (!prompt) return std::unexpected(prompt.error());
  auto answer = ask(*prompt);
  if (!answer) return std::unexpected(answer.error());
  return read_title(*answer);
}

Result<std::string> ModelEngine::overview(const MeetingText& meeting) const {
  auto prompt =
      prompt_for(meeting, llm::kOverviewPrompt, {{"custom_instructions", meeting.instructions}});
  if (!prompt) return std::unexpected(prompt.error());
  auto answer = ask(*prompt);
  if (!answer) return std::unexpected(answer.error());
  return read_overview(*answer);
}

Result<std::vector<OutlineItem>> ModelEngine::outline(const MeetingText& meeting) const {
  auto prompt = prompt_for(meeting, llm::kOutlinePrompt, {});
  if (!prompt) return std::unexpected(prompt.error());
  auto answer = ask(*prompt);
  if (!answer) return std::unexpected(answer.error());
  return read_outline(*answer, meeting.sentences);
}

Result<std::vector<Insight>> ModelEngine::insights(const MeetingText& meeting) const {
  // The question list is built once and used both in the prompt and for matching the answers, so
  // both see the same order.
  const std::vector<Question> questions = asked_questions(meeting);
  auto prompt = prompt_for(
      meeting, llm::kInsightsPrompt,
      {{"custom_instructions", meeting.instructions}, {"questions", question_lines(questions)}});
  if (!prompt) return std::unexpected(prompt.error());
  auto answer = ask(*prompt);
  if (!answer) return std::unexpected(answer.error());
  return read_insights(*answer, questions, wording_for(meeting.output_language).not_discussed);
}

Result<std::string> ModelEngine::prompt_for(const MeetingText& meeting, std::string_view name,
                                            llm::TemplateValues values) const {
  // A model asked about nothing would make something up.
  if (meeting.sentences.empty()) return std::unexpected(std::string(kNothingSaid));
  // The language name, not the code, goes into the prompts and into the notes cache key.
  const std::string language = language_name(meeting.output_language);
  const std::vector<llm::TimedSentence> lines = transcript_lines(meeting);
  values["language"] = language;
  values["transcript"] = joined(lines);
  auto prompt = llm::build_prompt(name, values);
  // A template error is returned at once; a prompt that fits carries the full transcript.
  if (!prompt || fits(*prompt)) return prompt;

  // Notes depend only on language and transcript, so together they key the cache; another meeting
  // or language replaces the single cached entry.
  std::string key = language + '\n' + values["transcript"];
  std::string notes;
  {
    // The mutex guards only reading and writing the cache; notes are made without holding it, so
    // the model calls do not keep other threads waiting on the lock.
    std::lock_guard lock(notes_mutex_);
    if (notes_key_ == key) notes = notes_;
  }
  if (notes.empty()) {
    auto taken = notes_on(lines, language);
    if (!taken) return std::unexpected(taken.error());
    notes = std::move(*taken);
    std::lock_guard lock(notes_mutex_);
    notes_key_ = std::move(key);
    notes_ = notes;
  }
  values["transcript"] = std::move(notes);
  prompt = llm::build_prompt(name, values);
  // Even the notes may not fit beside the rest of the template, which fails with kTooLong.
  if (prompt && !fits(*prompt)) return std::unexpected(std::string(model_error::kTooLong));
  return prompt;
}

Result<std::string> ModelEngine::notes_on(const std::vector<llm::TimedSentence>& lines,
                                          const std::string& language) const {
  // Each frame is measured before any material is added; the room it leaves is what chunks and
  // batches may use.
  const auto map_room =
      room_beside(llm::kMapPrompt, {{"part", "9999"}, {"parts", "9999"}, {"language", language}});
  if (!map_room) return std::unexpected(map_room.error());
  const auto reduce_room = room_beside(llm::kReducePrompt, {{"language", language}});
  if (!reduce_room) return std::unexpected(reduce_room.error());

  // Lines are cut to fit first, so split_transcript never receives a line larger than a chunk.
  const auto chunks = llm::split_transcript(fitted(lines, *map_room), *map_room);
  std::vector<llm::TimedSentence> notes;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto prompt = llm::build_prompt(llm::kMapPrompt, {{"part", std::to_string(i + 1)},
                                                      {"parts", std::to_string(chunks.size())},
                                                      {"language", language},
                                                      {"transcript", chunks[i].text}});
    if (!prompt) return std::unexpected(prompt.error());
    auto answer = ask(*prompt);
    if (!answer) return std::unexpected(answer.error());
    // Notes without a time start at their chunk's first time.
    std::ranges::move(read_notes(*answer, chunks[i].start_ms), std::back_inserter(notes));
  }
  // Notes of neighbouring chunks overlap; the reduce prompt merges them.
  for (int round = 1;; ++round) {
    // A map or reduce pass that yields no notes at all fails here.
    if (notes.empty()) return std::unexpected(std::string(model_error::kNoNotes));
    const auto batches = llm::split_transcript(fitted(notes, *reduce_room), *reduce_room);
    std::vector<llm::TimedSentence> combined;
    for (const llm::TranscriptChunk& batch : batches) {
      auto prompt =
          llm::build_prompt(llm::kReducePrompt, {{"language", language}, {"notes", batch.text}});
      if (!prompt) return std::unexpected(prompt.error());
      auto answer = ask(*prompt);
      if (!answer) return std::unexpected(answer.error());
      std::ranges::move(read_notes(*answer, batch.start_ms), std::back_inserter(combined));
    }
    // A single batch means the reduce saw all notes at once, so its answer is the final notes.
    if (batches.size() == 1) {
      if (combined.empty()) return std::unexpected(std::string(model_error::kNoNotes));
      return joined(combined);
    }
    // More batches need another round, tried only while the notes shrink and within four rounds;
    // notes of 9000 tokens combined to 9200 fail at once.
    if (round == kMaxReduceRounds || tokens_of(combined) >= tokens_of(notes)) {
      return std::unexpected(std::string(model_error::kTooLong));
    }
    notes = std::move(combined);
  }
}

// Every prompt goes as one user message, with the reply capped at the budget's reply share.
Result<std::string> ModelEngine::ask(const std::string& prompt) const {
  llm::Request request = llm::Request::of({llm::Message::user(prompt)});
  request.max_tokens = static_cast<int>(budget_.reply_tokens);
  auto reply = client_->complete(request);
  if (!reply) return std::unexpected(reply.error());
  // A reply stopped at its length limit is rejected, so a truncated answer is never read as if
  // complete.
  if (reply->finish_reason == "length") return std::unexpected(std::string(model_error::kCutOff));
  return std::move(reply->content);
}

bool ModelEngine::fits(const std::string& prompt) const {
  // A prompt fits when its estimate plus message overhead is within the budget's prompt share.
  return prompt_tokens(prompt) <= budget_.prompt_tokens();
}

Result<std::size_t> ModelEngine::room_beside(std::string_view name,
                                             llm::TemplateValues values) const {
  // Both material slots are emptied, whichever the template uses, so the measure covers the frame
  // alone.
  values["transcript"] = "";
  values["notes"] = "";
  auto frame = llm::build_prompt(name, values);
  if (!frame) return std::unexpected(frame.error());
  const std::size_t used = prompt_tokens(*frame);
  // At least 128 tokens must remain for material: with a prompt share of 3000, a 2800-token frame
  // leaves 200, while a 2900-token frame fails.
  if (used + kMinMaterialTokens > budget_.prompt_tokens()) {
    return std::unexpected(std::string(model_error::kContextTooSmall));
  }
  return budget_.prompt_tokens() - used;
}

std::string language_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames{{
      {"de", "German"},
      {"en", "English"},
      {"es", "Spanish"},
      {"fr", "French"},
      {"it", "Italian"},
      {"ja", "Japanese"},
      {"ko", "Korean"},
      {"nl", "Dutch"},
      {"pt", "Portuguese"},
      {"ru", "Russian"},
      {"zh", "Simplified Chinese"},
  }};
  // Matching ignores ASCII case; an empty code means English.
  const std::string lowered = lower_ascii(code);
  if (lowered.empty()) return "English";
  // The base is the part before the first - or _, so pt_BR and pt-br both give Portuguese.
  const std::string_view base = std::string_view(lowered).substr(0, lowered.find_first_of("-_"));
  if (base == "zh") {
    // Script or region markers after the base select Traditional Chinese, as in zh-TW or
    // zh-Hant-HK; other zh codes, such as zh-CN, give Simplified Chinese.
    for (std::string_view traditional : {"hant", "tw", "hk", "mo"}) {
      if (lowered.find(traditional, 2) != std::string::npos) return "Traditional Chinese";
    }
  }
  for (const auto& [known, name] : kNames) {
    if (base == known) return std::string(name);
  }
  // A code of its own goes into the prompt only as letters, digits and
  // hyphens.
  std::string safe;
  // Only the first 35 bytes are looked at and their case is kept: tlh gives "the language with the
  // code tlh", and a code with none of these characters falls back to English.
  for (char c : code.substr(0, 35)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      safe += c;
    }
  }
  return safe.empty() ? "English" : "the language with the code " + safe;
}

}  // namespace skivra::server::analysis
