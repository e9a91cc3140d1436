/*
 * Turns a model's free-text replies into titles, overviews, outlines, insights and timed notes.
 * Every reader first passes the reply through answer_text, which drops a leading reasoning block
 * and trims it. The outline and insights readers then cut out the outermost braces with
 * json_object_in and check each field's type before using it. Outline starts are snapped onto the
 * meeting's sentences by chapter_start, and insight answers are paired with questions by a
 * trimmed, lowercased title key. Readers that return Result fail with one of the model_error
 * reasons rather than a partial value.
 */
#include "analysis/model_answers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <optional>

#include "analysis/terms.hpp"

namespace skivra::server::analysis {
namespace {

using Json = nlohmann::json;

// The limit counts characters, not bytes, so a title of three-byte characters may reach 765 bytes.
constexpr std::size_t kMaxTitleCharacters = 255;
constexpr std::string_view kSpace = " \t\r\n";

// An all-whitespace text gives an empty view here, so the end search below always has a character
// to find.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Removes one copy of the prefix and reports whether it did, so callers can loop until no
// decoration is left; strip_suffix works the same way at the end.
bool strip_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool strip_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// At most `count` UTF-8 characters of `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are skipped, so only lead bytes are
    // counted and a cut never falls inside a character.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // Reaching the lead byte of character number count+1 ends the result just before it; with
    // count 255 and three-byte characters that cut is at byte 765.
    if (seen++ == count) return text.substr(0, at);
  }
  return text;
}

// The JSON object in an answer that may wrap it in a code fence or a
// sentence: from the first opening brace to the last closing one.
std::optional<Json> json_object_in(std::string_view reply) {
  // The reasoning block is dropped first, so braces inside it, such as a draft object, are never
  // taken for the answer.
  const std::string text = answer_text(reply);
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  // No brace at all, or a closing brace only before the first opening one, means there is no
  // object to read.
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // Parsing without exceptions yields a discarded value on malformed JSON, which the object check
  // below rejects along with arrays and scalars.
  Json parsed = Json::parse(text.substr(open, close - open + 1), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// Where the chapter starting at `ms` begins: the start of the sentence it
// falls in, the first sentence when it is earlier, none when it is after
// the meeting's end.
std::optional<std::int64_t> chapter_start(double given_ms,
                                          const std::vector<TimedSentence>& sentences) {
  // Compared as written before it becomes an integer, which a huge number
  // would not fit.
  if (given_ms > static_cast<double>(sentences.back().end_ms)) return std::nullopt;
  // Starts before the first sentence, negative ones included, are raised to its start before the
  // cast; with sentences from 1000, -9e300 becomes 1000.
  const auto ms = static_cast<std::int64_t>(
      std::max(given_ms, static_cast<double>(sentences.front().start_ms)));
  // Needs sentences sorted by start: upper_bound finds the first sentence starting after ms, and
  // the one before it is the sentence ms falls in or follows. For 17000 with starts 1000, 6000,
  // 10000 and 20000 that is 10000.
  const auto after = std::ranges::upper_bound(sentences, ms, {}, &TimedSentence::start_ms);
  return after == sentences.begin() ? sentences.front().start_ms : std::prev(after)->start_ms;
}

// Answer titles and question titles are compared under this key, trimmed and passed through
// lower_ascii, so "ACTION ITEMS" matches "Action items".
std::string same_title_key(std::string_view title) { return lower_ascii(trim(title)); }

// A string, or a list of strings written as one line each.
std::optional<std::string> content_of(const Json& value) {
  // A string content is kept whole, only trimmed at its ends.
  if (value.is_string()) return std::string(trim(value.get<std::string>()));
  if (!value.is_array()) return std::nullopt;
  std::string out;
  for (const Json& line : value) {
    // One non-string element rejects the whole content, which read_insights reports as a shape
    // error.
    if (!line.is_string()) return std::nullopt;
    const std::string_view text = trim(line.get_ref<const std::string&>());
    // Blank elements are skipped, so ["a", " ", "b"] becomes "- a" and "- b" on two lines, and an
    // array of blanks gives the empty content that read_insights replaces with not_discussed.
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += "- " + std::string(text);
  }
  return out;
}

// An insight answer as read: title holds the comparison key rather than the written title, content
// the joined text.
struct Answer {
  std::string title;
  std::string content;
};

}  // namespace

std::string answer_text(std::string_view reply) {
  std::string_view text = trim(reply);
  // Only a reply that begins with the block is changed; a block later in the text stays as
  // written.
  if (text.starts_with("<think>")) {
    const auto end = text.find("</think>");
    // 8 is the length of "</think>"; a block that is never closed leaves an empty answer.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 8);
  }
  return std::string(trim(text));
}

Result<std::string> read_title(std::string_view reply) {
  const std::string text = answer_text(reply);
  // Only the first line counts; everything after the first line break is ignored.
  std::string_view line = trim(std::string_view(text).substr(0, text.find('\n')));
  // Decorations are stripped one at a time and the rest retrimmed until none is left at either
  // end, so "## **Release status**" loses both hashes, the space and both pairs of asterisks. Only
  // a final full stop goes, so "Version 3.2 release." keeps its inner dot.
  while (strip_prefix(line, "#") || strip_prefix(line, "*") || strip_prefix(line, "\"") ||
         strip_prefix(line, "“") || strip_prefix(line, "《") || strip_suffix(line, "*") ||
         strip_suffix(line, "\"") || strip_suffix(line, "”") || strip_suffix(line, "》") ||
         strip_suffix(line, ".") || strip_suffix(line, "。")) {
    line = trim(line);
  }
  // A line that is only decoration, such as two quote marks, is empty here.
  if (line.empty()) return std::unexpected(std::string(model_error::kEmpty));
  return std::string(first_characters(line, kMaxTitleCharacters));
}

Result<std::string> read_overview(std::string_view reply) {
  std::string text = answer_text(reply);
  // Unlike the title, the overview keeps inner line breaks and blank lines; only its ends are
  // trimmed.
  if (text.empty()) return std::unexpected(std::string(model_error::kEmpty));
  return text;
}

Result<std::vector<OutlineItem>> read_outline(std::string_view reply,
                                              const std::vector<TimedSentence>& sentences) {
  const auto answer = json_object_in(reply);
  if (!answer) return std::unexpected(std::string(model_error::kNotJson));
  // A missing chapters key reads as null and fails the array check just like a wrong type.
  const Json chapters = answer->value("chapters", Json());
  if (!chapters.is_array()) return std::unexpected(std::string(model_error::kOutlineShape));
  std::vector<OutlineItem> out;
  for (const Json& chapter : chapters) {
    if (!chapter.is_object()) return std::unexpected(std::string(model_error::kOutlineShape));
    const Json start = chapter.value("start_ms", Json());
    const Json title = chapter.value("title", Json());
    // summary may be left out and then reads as empty, but when present it must be a string.
    const Json summary = chapter.value("summary", Json(""));
    if (!start.is_number() || !title.is_string() || !summary.is_string()) {
      return std::unexpected(std::string(model_error::kOutlineShape));
    }
    // Shape is checked for every chapter first, so a malformed chapter fails even with no
    // sentences; with no sentences every chapter is skipped and the result is kNoChapters.
    if (sentences.empty()) continue;
    const auto begins = chapter_start(start.get<double>(), sentences);
    // Chapters past the end, or landing on or before the last kept start, are dropped: from 10000,
    // 6000, 11000 and 20000, 6000 is earlier and 11000 maps back onto 10000, leaving 10000 and
    // 20000.
    if (!begins || (!out.empty() && *begins <= out.back().start_ms)) continue;
    OutlineItem item{.start_ms = *begins,
                     .title = std::string(trim(title.get<std::string>())),
                     .text = std::string(trim(summary.get<std::string>()))};
    // An untitled chapter is named by its start time; the tests show 6000 ms as "00:06".
    if (item.title.empty()) item.title = clock_time(item.start_ms);
    out.push_back(std::move(item));
  }
  if (out.empty()) return std::unexpected(std::string(model_error::kNoChapters));
  return out;
}

Result<std::vector<Insight>> read_insights(std::string_view reply,
                                           const std::vector<Question>& questions,
                                           std::string_view not_discussed) {
  const auto parsed = json_object_in(reply);
  if (!parsed) return std::unexpected(std::string(model_error::kNotJson));
  const Json items = parsed->value("insights", Json());
  if (!items.is_array()) return std::unexpected(std::string(model_error::kInsightsShape));
  std::vector<Answer> answers;
  for (const Json& item : items) {
    // Any malformed item fails the whole reply, even after good ones.
    if (!item.is_object()) return std::unexpected(std::string(model_error::kInsightsShape));
    const Json title = item.value("title", Json());
    const auto content = content_of(item.value("content", Json()));
    if (!title.is_string() || !content) {
      return std::unexpected(std::string(model_error::kInsightsShape));
    }
    // Only the key of the model's title is kept; the insights built below carry the question's
    // title as written.
    answers.push_back({same_title_key(title.get<std::string>()), *content});
  }
  // Whether a key belongs to any question; this tells a translated title apart from an answer
  // meant for another question.
  const auto asks = [&](const std::string& key) {
    return std::ranges::any_of(questions,
                               [&](const Question& q) { return same_title_key(q.title) == key; });
  };
  std::vector<bool> used(answers.size(), false);
  std::vector<Insight> out;
  // Questions are served in order and each answer is used at most once; answers matched to no
  // question are dropped.
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const std::string key = same_title_key(questions[i].title);
    // The answer in the question's place first, so that two questions with
    // one title each get their own.
    std::optional<std::size_t> match;
    if (i < answers.size() && !used[i] && answers[i].title == key) match = i;
    for (std::size_t j = 0; !match && j < answers.size(); ++j) {
      if (!used[j] && answers[j].title == key) match = j;
    }
    // Last resort: the answer in the question's place counts if its title matches no question at
    // all. An answer titled for another question is never taken this way, so a duplicate answer
    // leaves a later question unanswered.
    if (!match && i < answers.size() && !used[i] && !asks(answers[i].title)) match = i;
    // The reason names the first question left without an answer.
    if (!match) return std::unexpected(std::string(model_error::kUnanswered) + questions[i].title);
    used[*match] = true;
    const std::string& content = answers[*match].content;
    // Empty content means the topic was not discussed and takes not_discussed.
    out.push_back({questions[i].title, content.empty() ? std::string(not_discussed) : content});
  }
  return out;
}

std::vector<llm::TimedSentence> read_notes(std::string_view reply, std::int64_t first_ms) {
  std::vector<llm::TimedSentence> notes;
  const std::string text = answer_text(reply);
  std::string_view rest = text;
  // Each line is read on its own; rest moves past the line break, or becomes empty after the last
  // line.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // List markers are stripped before the time is looked for, so "- [6000] text" reads as at
    // 6000.
    while (strip_prefix(line, "-") || strip_prefix(line, "*") || strip_prefix(line, "•")) {
      line = trim(line);
    }
    if (line.empty()) continue;
    std::optional<std::int64_t> ms;
    if (line.starts_with('[')) {
      const auto close = line.find(']');
      const std::string_view digits =
          close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
      // At most 15 digits keeps stoll within int64 range; an empty, longer or non-numeric bracket
      // such as [12:30] leaves the line untouched as text.
      if (!digits.empty() && digits.size() <= 15 &&
          std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        ms = std::stoll(std::string(digits));
        line = trim(line.substr(close + 1));
      }
    }
    if (line.empty()) continue;
    // A line without its own time continues the previous note, joined with a space; only before
    // any note does it start one at first_ms.
    if (!ms && !notes.empty()) {
      notes.back().text += " " + std::string(line);
      continue;
    }
    notes.push_back({.start_ms = ms.value_or(first_ms), .speaker = {}, .text = std::string(line)});
  }
  return notes;
}

}  // namespace skivra::server::analysis
