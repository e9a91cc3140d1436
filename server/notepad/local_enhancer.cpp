/*
 * Turns a user's Markdown notes and a meeting transcript into a streamed Markdown result without a
 * model. structure_notes walks the notes line by line, sending headings, bullets, quotes and code
 * through NotesWriter into a body and pulling to-dos aside as "- [ ] ..." lines. enhance streams
 * that body first. It then merges the notes' to-dos with the transcript's action items, drops
 * repeats, ranks sentences for key points, and streams actions, key points and decisions as "##"
 * sections in that order. All output goes through the two EnhanceOutput callbacks; the return
 * value only reports success or a refusal.
 */
#include "notepad/local_enhancer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/corpus.hpp"
#include "analysis/cues.hpp"

namespace skivra::server::notepad {
namespace {

using namespace std::string_view_literals;

// Key points grow with the meeting: one per this many sentences, within
// the bounds below.
constexpr std::size_t kSentencesPerKeyPoint = 60;
constexpr std::size_t kMinKeyPoints = 3;
constexpr std::size_t kMaxKeyPoints = 8;
constexpr double kMaxOverlap = 0.5;  // as alike as this says the same thing twice
// A line this short that ends in a colon introduces what follows.
constexpr std::size_t kMaxHeadingBytes = 80;
// List items nest at most this many levels, two spaces a level, so an item is never indented by
// more than eight spaces.
constexpr std::size_t kMaxNesting = 4;

// Lines that say something is to be done, lower case, with what may follow.
constexpr std::array kActionCues = {"todo"sv,       "to do"sv,     "to-do"sv,     "action item"sv,
                                    "action"sv,     "follow up"sv, "follow-up"sv, "next step"sv,
                                    "next steps"sv, "ai"sv};

struct Headings {
  std::string_view notes;
  std::string_view key_points;
};

// Any language tag starting with "zh" or "ZH" gets the Chinese headings; every other tag, the
// empty one included, gets English.
const Headings& headings_for(std::string_view language) {
  static const Headings kEnglish{"Notes", "Key points"};
  static const Headings kChinese{"笔记", "要点"};
  return language.starts_with("zh") || language.starts_with("ZH") ? kChinese : kEnglish;
}

// Strips spaces, tabs and carriage returns from both ends, so Windows line endings vanish; a line
// of only these gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Measures leading indentation in columns, a space as one and a tab as four, stopping at the first
// other character: "\t  - x" gives 6.
std::size_t indent_of(std::string_view line) {
  std::size_t width = 0;
  for (char c : line) {
    if (c == ' ') {
      width += 1;
    } else if (c == '\t') {
      width += 4;
    } else {
      break;
    }
  }
  return width;
}

// Lower-cases byte by byte, so the result has exactly the input's length; action_text relies on
// that to cut the cue from the original text at the same offset.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text of a to-do line without its cue ("TODO: call Ann" → "call Ann");
// nothing when the line is no to-do.
std::optional<std::string> action_text(std::string_view text) {
  const std::string lowered = lower(text);
  for (std::string_view cue : kActionCues) {
    // Cues are tried in list order and the first that fits decides: for "next steps: x", "next
    // step" is skipped because 's' follows it, leaving "next steps" to match.
    if (!lowered.starts_with(cue) || lowered.size() == cue.size()) continue;
    const char after = lowered[cue.size()];
    // "Actionable ideas" is no cue; "Action: ..." and "TODO - ..." are.
    if (after != ':' && after != ' ' && after != '-') continue;
    // Cut from the original text so the action keeps its capitals.
    std::string_view rest = text.substr(cue.size());
    // "ai" and "action" alone need the colon, or every "AI models" line would count.
    if ((cue == "ai"sv || cue == "action"sv) && after != ':') continue;
    const auto start = rest.find_first_not_of(" :-\t");
    if (start == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(start));
  }
  return std::nullopt;
}

// text views into the caller's line, so a ListItem must not outlive the Markdown it came from.
struct ListItem {
  std::string marker;  // "- " or "3. "
  std::string_view text;
  bool ordered = false;
};

// "-", "*" and "+" bullets are all rewritten as "- "; ordered items of up to nine digits then "."
// or ")" keep their number with ".", so "2) second" gets marker "2. ". The item text is trimmed
// and may be empty.
std::optional<ListItem> list_item(std::string_view trimmed) {
  if (trimmed.size() >= 2 && (trimmed[0] == '-' || trimmed[0] == '*' || trimmed[0] == '+') &&
      trimmed[1] == ' ') {
    return ListItem{"- ", trim(trimmed.substr(2)), false};
  }
  std::size_t digits = 0;
  while (digits < trimmed.size() && digits < 9 &&
         std::isdigit(static_cast<unsigned char>(trimmed[digits])) != 0) {
    ++digits;
  }
  if (digits > 0 && digits + 1 < trimmed.size() &&
      (trimmed[digits] == '.' || trimmed[digits] == ')') && trimmed[digits + 1] == ' ') {
    return ListItem{std::string(trimmed.substr(0, digits)) + ". ", trim(trimmed.substr(digits + 2)),
                    true};
  }
  return std::nullopt;
}

// "[ ] text", "[x] text" at the start of a list item's text.
std::optional<std::pair<bool, std::string_view>> task(std::string_view text) {
  // A space must follow the closing bracket, so "[x]" alone is no task; the pair is (checked,
  // trimmed text), checked for "x" or "X".
  if (text.size() < 4 || text[0] != '[' || text[2] != ']' || text[3] != ' ') return std::nullopt;
  const char mark = text[1];
  if (mark != ' ' && mark != 'x' && mark != 'X') return std::nullopt;
  return std::pair{mark != ' ', trim(text.substr(4))};
}

// Collects output lines; heading and blank never put a blank line first or two in a row, and
// text() drops trailing newlines, so a heading at the very start or end adds no stray blank lines.
class NotesWriter {
 public:
  void heading(std::string_view text) {
    blank();
    lines_.push_back("### " + std::string(text));
    lines_.emplace_back();
  }
  void line(std::string text) { lines_.push_back(std::move(text)); }
  void blank() {
    if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
  }
  // Lines {"### A", "", "- x"} give "### A\n\n- x".
  std::string text() const {
    std::string out;
    for (const std::string& each : lines_) out += each + "\n";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// A section reaches the reader as separate content pieces: the "## " heading with a blank line,
// each line, then a closing blank line; an empty list sends nothing, not even its heading.
void stream_section(const EnhanceOutput& out, std::string_view heading,
                    const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  out.content("## " + std::string(heading) + "\n\n");
  for (const std::string& line : lines) out.content(line + "\n");
  out.content("\n");
}

// A quoted line without the time it ends with: "- A: yes (01:05)" → "- A: yes".
std::string_view without_time(std::string_view line) {
  // Uses the last " (" so earlier parentheses stay; any trailing parenthesised text after a space
  // is dropped, not only a time.
  const auto open = line.rfind(" (");
  if (open == std::string_view::npos || !line.ends_with(')')) return line;
  return line.substr(0, open);
}

// The non-blank lines of an insight's content, trimmed.
std::vector<std::string> as_lines(std::string_view content) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Looping while at <= size handles a last line without a newline; a trailing newline yields one
  // empty piece, which is skipped.
  while (at <= content.size()) {
    auto end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = trim(content.substr(at, end - at));
    if (!line.empty()) out.emplace_back(line);
    at = end + 1;
  }
  return out;
}

// "- [ ] ..." lines of an insight's "- ..." lines.
std::vector<std::string> as_tasks(std::string_view content) {
  std::vector<std::string> out;
  for (const std::string& line : as_lines(content)) {
    // Strips an existing "- " so "- A: do it (01:11)" becomes "- [ ] A: do it (01:11)".
    out.push_back("- [ ] " + (line.starts_with("- ") ? line.substr(2) : line));
  }
  return out;
}

}  // namespace

StructuredNotes structure_notes(std::string_view markdown) {
  StructuredNotes notes;
  NotesWriter writer;
  bool in_fence = false;
  std::size_t at = 0;
  while (at <= markdown.size()) {
    auto end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view raw = markdown.substr(at, end - at);
    at = end + 1;
    const std::string_view trimmed = trim(raw);
    // Any line starting with three backticks or tildes toggles the fence, whichever kind opened
    // it; the fence line is stored trimmed, with a blank line before it opens and after it closes.
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      if (!in_fence) writer.blank();
      writer.line(std::string(trimmed));
      in_fence = !in_fence;
      if (!in_fence) writer.blank();
      continue;
    }
    if (in_fence) {
      // Inside a fence the untrimmed line is kept, so code keeps its indentation and its blank
      // lines.
      writer.line(std::string(raw));
      continue;
    }
    // Blank lines outside code are dropped; spacing in the body comes only from headings and
    // fences.
    if (trimmed.empty()) continue;
    if (trimmed[0] == '#') {
      const auto text_at = trimmed.find_first_not_of('#');
      // One to six '#' then a space make a heading, rewritten at level three with trailing '#'s
      // removed; "#tag" falls through to the rules below, and a heading with no text ("# #") is
      // dropped.
      if (text_at != std::string_view::npos && text_at <= 6 && trimmed[text_at] == ' ') {
        std::string_view text = trim(trimmed.substr(text_at));
        while (text.ends_with('#')) text = trim(text.substr(0, text.size() - 1));
        if (!text.empty()) writer.heading(text);
        continue;
      }
    }
    // Quotes are kept as written except for their indentation.
    if (trimmed.starts_with(">")) {
      writer.line(std::string(trimmed));
      continue;
    }
    if (auto item = list_item(trimmed)) {
      // Task items go to actions with their checkbox state kept; a task with no text is dropped
      // entirely.
      if (auto checked = task(item->text)) {
        if (!checked->second.empty()) {
          notes.actions.push_back(std::string(checked->first ? "- [x] " : "- [ ] ") +
                                  std::string(checked->second));
        }
        continue;
      }
      if (auto action = action_text(item->text)) {
        notes.actions.push_back("- [ ] " + *action);
        continue;
      }
      if (item->text.empty()) continue;
      // Two columns make one level, capped at kMaxNesting: "  - tiers" is level 1, a tab is level
      // 2, and odd spaces round down.
      const std::size_t level = std::min(indent_of(raw) / 2, kMaxNesting);
      writer.line(std::string(level * 2, ' ') + item->marker + std::string(item->text));
      continue;
    }
    if (auto checked = task(trimmed)) {
      if (!checked->second.empty()) {
        notes.actions.push_back(std::string(checked->first ? "- [x] " : "- [ ] ") +
                                std::string(checked->second));
      }
      continue;
    }
    if (auto action = action_text(trimmed)) {
      notes.actions.push_back("- [ ] " + *action);
      continue;
    }
    // The byte count includes the colon; "Agenda:" becomes "### Agenda", while a longer line
    // ending in a colon, or a lone ":", becomes a bullet.
    if (trimmed.ends_with(':') && trimmed.size() <= kMaxHeadingBytes) {
      const std::string_view text = trim(trimmed.substr(0, trimmed.size() - 1));
      if (!text.empty()) {
        writer.heading(text);
        continue;
      }
    }
    // Every remaining line becomes a top-level bullet.
    writer.line("- " + std::string(trimmed));
  }
  if (in_fence) writer.line("```");  // a fence left open would swallow the sections after it
  notes.body = writer.text();
  return notes;
}

base::Result<void> LocalEnhancer::enhance(const EnhanceInput& input,
                                          const EnhanceOutput& out) const {
  const auto& sentences = input.meeting.sentences;
  const StructuredNotes notes = structure_notes(input.notes);
  // The check comes before any output, so a refusal streams nothing; notes of only whitespace
  // count as empty.
  if (notes.body.empty() && notes.actions.empty() && sentences.empty()) {
    return std::unexpected(std::string(kNothingToEnhance));
  }
  // Section wording and headings follow the output language, not the transcript's own language.
  const std::string& language = input.meeting.output_language;
  const analysis::Wording& wording = analysis::wording_for(language);
  const Headings& headings = headings_for(language);

  out.reasoning("Putting the notes in order: headings, lists and to-dos.\n");
  if (!notes.body.empty()) {
    out.content("## " + std::string(headings.notes) + "\n\n");
    out.content(notes.body + "\n\n");
  }

  // The notes' to-dos stay ahead of the transcript's, which decides which copy the first-wins
  // de-duplication below keeps.
  std::vector<std::string> actions = notes.actions;
  std::vector<std::string> key_points;
  std::vector<std::string> decisions;
  if (!sentences.empty()) {
    out.reasoning("Reading " + std::to_string(sentences.size()) +
                  " sentences of the transcript for key points, decisions and action items.\n");
    for (const analysis::Insight& insight : analysis::standard_insights(sentences, wording)) {
      // Insights are matched by title against the wording's headings; insights with other titles
      // are not used.
      if (insight.title == wording.actions) {
        for (std::string& line : as_tasks(insight.content)) actions.push_back(std::move(line));
      } else if (insight.title == wording.decisions) {
        decisions = as_lines(insight.content);
      }
    }
    // A thing said twice (a repeated line, a reply that echoes it) is listed once, at its
    // first time.
    for (auto* list : {&actions, &decisions}) {
      // The key is the line lower-cased without its trailing time, so "- [ ] A: Ship it (00:25)"
      // and "- [ ] a: ship it (00:33)" collide and the earlier stays; erase_if keeps the order.
      // This runs only when there is a transcript.
      std::set<std::string> seen;
      std::erase_if(*list, [&seen](const std::string& line) {
        return !seen.insert(lower(without_time(line))).second;
      });
    }
    const analysis::Corpus corpus(sentences);
    const analysis::Span all{0, sentences.size()};
    // One key point per 60 sentences on top of three, clamped to 3..8: 5 sentences give 3, 150
    // give 5, 400 would give 9 and get 8.
    const std::size_t count = std::clamp(sentences.size() / kSentencesPerKeyPoint + kMinKeyPoints,
                                         kMinKeyPoints, kMaxKeyPoints);
    // Sentences are ranked over the whole meeting, then pick_diverse is asked for count of them,
    // with kMaxOverlap as the limit on likeness.
    for (std::size_t i : analysis::pick_diverse(corpus, all, analysis::text_rank(corpus, all),
                                                count, kMaxOverlap)) {
      key_points.push_back("- " + analysis::attributed(sentences[i], wording) + " (" +
                           analysis::clock_time(sentences[i].start_ms) + ")");
    }
  } else {
    out.reasoning("The meeting has no transcript yet; only the notes are used.\n");
  }
  // Sections follow the notes in a fixed order, actions, key points, decisions; empty ones are
  // left out.
  stream_section(out, wording.actions, actions);
  stream_section(out, headings.key_points, key_points);
  stream_section(out, wording.decisions, decisions);
  return {};
}

}  // namespace skivra::server::notepad
