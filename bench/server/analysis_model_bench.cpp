// What the model-backed analysis asks of a language model for a three-hour
// meeting: model calls by prompt, tokens sent (estimated as the engine
// plans with them) and the largest request against the context, for a few
// context sizes. The model is a stand-in on a loopback port whose notes are
// about as dense as a real model's (one note per six lines, a dozen words
// each; a reduce keeps half). Not run by ctest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/testing/fixture.hpp"
#include "analysis/testing/model_stand_in.hpp"
#include "llm/chunks.hpp"
#include "llm/tokens.hpp"

namespace {

using namespace skivra::server::analysis;
using skivra::server::testing::text_stream;
using Json = nlohmann::json;

// The model's answers are shaped by these: a map answer notes one line in six, and each note keeps
// a line's first twelve words.
constexpr std::size_t kLinesPerNote = 6;
constexpr std::size_t kWordsPerNote = 12;

// The bracketed time stays text here; only the outline answer turns it into a number.
struct Line {
  std::string time;
  std::string text;
};

// The "[START_MS] …" lines of a prompt's material.
std::vector<Line> material_lines(const std::string& prompt) {
  // Lines not starting with '[' or without "] " are skipped; "[12000] We agreed" gives time
  // "12000" and text "We agreed".
  std::vector<Line> lines;
  std::istringstream in(prompt);
  std::string line;
  while (std::getline(in, line)) {
    const auto close = line.find("] ");
    if (!line.starts_with('[') || close == std::string::npos) continue;
    lines.push_back({line.substr(1, close - 1), line.substr(close + 2)});
  }
  return lines;
}

std::string first_words(const std::string& text, std::size_t count) {
  std::istringstream in(text);
  std::string word;
  std::string out;
  // Joins up to `count` whitespace-separated words with single spaces; a shorter text gives all
  // its words.
  for (std::size_t i = 0; i < count && in >> word; ++i) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string notes_every(const std::vector<Line>& lines, std::size_t step) {
  std::string notes;
  for (std::size_t i = 0; i < lines.size(); i += step) {
    notes += "[" + lines[i].time + "] " + first_words(lines[i].text, kWordsPerNote) + "\n";
  }
  return notes;
}

// Answers by kind; any kind not matched above falls through to the insights answer at the end.
skivra::server::testing::ChatAnswer answer(std::string_view kind, const std::string& prompt) {
  const std::vector<Line> lines = material_lines(prompt);
  if (kind == "map") return text_stream(notes_every(lines, kLinesPerNote));
  if (kind == "reduce") return text_stream(notes_every(lines, 2));
  if (kind == "title") return text_stream("Weekly leads: release, migration and pricing");
  if (kind == "overview") {
    return text_stream(
        "发言人 1 ran the weekly leads meeting. The release ships on Thursday with the sync fix; "
        "发言人 2 builds the new candidate and the migration cutover is planned for next week.");
  }
  if (kind == "outline") {
    Json chapters = Json::array();
    // The stride is lines/12 in whole numbers but at least 1, e.g. 30 lines give stride 2 and 15
    // chapters; fewer than 12 lines give one chapter per line. std::stoll throws if a time is not
    // a number.
    for (std::size_t i = 0; i < lines.size(); i += std::max<std::size_t>(lines.size() / 12, 1)) {
      chapters.push_back({{"start_ms", std::stoll(lines[i].time)},
                          {"title", first_words(lines[i].text, 4)},
                          {"summary", first_words(lines[i].text, 30)}});
    }
    return text_stream(Json{{"chapters", chapters}}.dump());
  }
  Json items = Json::array();
  // Reads the questions block of the prompt: the heading line is skipped, each line up to the
  // first empty one is an item, and the title is the text before its first ':' ("Budget: What was
  // said…" gives "Budget").
  std::istringstream questions(prompt.substr(prompt.find("Questions, one per line")));
  std::string question;
  std::getline(questions, question);
  while (std::getline(questions, question) && !question.empty()) {
    items.push_back({{"title", question.substr(0, question.find(':'))},
                     {"content", "发言人 2 will build the release candidate by Thursday."}});
  }
  return text_stream(Json{{"insights", items}}.dump());
}

MeetingText three_hours(const std::string& file, const std::string& language) {
  const auto fixture = testing::load_fixture(file);
  // A copy's length is the last sentence's end plus 5 s, the gap before the next copy.
  const std::int64_t length = fixture.sentences.back().end_ms + 5000;
  MeetingText meeting;
  meeting.language = meeting.output_language = language;
  meeting.questions = {{"Budget", "What was said about budget and costs?"}};
  // Enough copies to pass three hours: a 600,000 ms copy needs 18 + 1 = 19; the loop stops at the
  // first sentence ending after 10,800,000 ms.
  for (TimedSentence& s :
       testing::repeated(fixture.sentences, static_cast<int>(3 * 3600 * 1000 / length + 1))) {
    if (s.end_ms > 3 * 3600 * 1000) break;
    meeting.sentences.push_back(std::move(s));
  }
  return meeting;
}

void measure(const std::string& file, const std::string& language, std::size_t context) {
  const MeetingText meeting = three_hours(file, language);
  std::size_t transcript_tokens = 0;
  // Estimated on each sentence's line form, so it can be set against the tokens the engine
  // actually sent.
  for (const TimedSentence& s : meeting.sentences) {
    transcript_tokens += skivra::server::llm::estimate_tokens(
        skivra::server::llm::sentence_line({s.start_ms, s.speaker, s.text}));
  }
  const ModelBudget budget = ModelBudget::for_context(context);
  const testing::ModelStandIn model(answer, budget);
  const auto start = std::chrono::steady_clock::now();
  // `&&` stops at the first part that fails, so later parts make no calls and are missing from the
  // counts below.
  const bool landed = model.engine().title(meeting) && model.engine().overview(meeting) &&
                      model.engine().outline(meeting) && model.engine().insights(meeting);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::map<std::string, int> calls;
  std::size_t sent = 0;
  std::size_t largest = 0;
  std::size_t bytes = 0;
  // Tallies calls per prompt kind, total and largest request tokens, and prompt bytes; the largest
  // is printed against the budget's prompt tokens.
  for (const testing::Asked& each : model.asked()) {
    ++calls[each.kind];
    sent += each.tokens;
    largest = std::max(largest, each.tokens);
    bytes += each.prompt.size();
  }
  std::printf(
      "%-6s 3 h, %4zu sentences, %6zu transcript tokens, context %6zu: %2zu calls (map %d, "
      "reduce %d, parts %d), %6zu tokens sent, largest request %5zu of %5zu, %4zu kB of prompts, "
      "%5.0f ms%s\n",
      language.c_str(), meeting.sentences.size(), transcript_tokens, context, model.asked().size(),
      calls["map"], calls["reduce"],
      calls["title"] + calls["overview"] + calls["outline"] + calls["insights"], sent, largest,
      budget.prompt_tokens(), bytes / 1000, ms, landed ? "" : "  (a part failed)");
  std::fflush(stdout);
}

}  // namespace

int main() {
  // 8K, 32K and 128K token contexts, each with both the English and the Chinese meeting.
  for (std::size_t context : {8192u, 32768u, 131072u}) {
    measure("english_meeting.tsv", "en", context);
    measure("chinese_meeting.tsv", "zh-CN", context);
  }
  return 0;
}
