/*
 * Runs the two tools a chat model may call within the chat's scope: listing meetings, optionally
 * filtered by time, and reading their transcripts, with sentences that match a query first.
 * `Tools::definitions` gives the model their schemas. `Tools::call` parses the argument text,
 * checks the scope is still usable for the caller, then dispatches to `list_files` or
 * `read_files`. Each outcome pairs JSON for the client (status, files and errors) with plain text
 * for the model. Store failures are returned as errors of the call, while bad arguments, an
 * unknown tool or a lost scope become errors inside the outcome.
 */
#include "api/chat/tools.hpp"

#include "api/library/library_reply.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <set>

namespace skivra::server::api::chat {
namespace {

using Json = nlohmann::json;

// Seconds in a day; all times here are Unix seconds.
constexpr std::int64_t kDay = 86400;
// What one read gives the model of each meeting: whole transcripts of long
// meetings would crowd out everything else in its context.
constexpr int kMaxSentencesRead = 400;
constexpr std::size_t kMaxCharactersRead = 24000;
// Most passages matching the query shown per meeting, ahead of its transcript.
constexpr int kMatchesPerFile = 12;

// Compared against words that are already lowercased; words shorter than three letters never need
// listing, since `question_terms` drops them by length.
constexpr std::string_view kStopWords[] = {
    "about",   "after",    "all",   "also",   "and",   "any",  "are",   "been",  "before", "but",
    "can",     "could",    "did",   "does",   "doing", "for",  "from",  "had",   "has",    "have",
    "her",     "his",      "how",   "into",   "its",   "just", "last",  "let",   "like",   "may",
    "meeting", "meetings", "more",  "most",   "not",   "now",  "our",   "ours",  "out",    "over",
    "said",    "say",      "she",   "should", "some",  "tell", "than",  "that",  "the",    "their",
    "them",    "then",     "there", "these",  "they",  "this", "those", "under", "was",    "were",
    "what",    "when",     "where", "which",  "while", "who",  "whom",  "why",   "will",   "with",
    "would",   "you",      "your"};

// Floors to midnight for negative times too: t = -1 gives (-1 % 86400 + 86400) % 86400 = 86399, so
// the result is -86400.
std::int64_t day_start(std::int64_t t) { return t - ((t % kDay) + kDay) % kDay; }

// A negative `months_back` moves forward: -1 gives the first day of next month, which is how this
// month's range gets its end.
std::int64_t month_start(std::int64_t t, int months_back) {
  using namespace std::chrono;
  const year_month_day day{sys_days{days{day_start(t) / kDay}}};
  year_month month = day.year() / day.month();
  month -= std::chrono::months{months_back};
  return sys_days{month / 1}.time_since_epoch().count() * kDay;
}

// "now" is 0 days, "now-7d" 7; nothing for anything else.
std::optional<std::int64_t> days_ago(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  if (text == "now") return 0;
  // At least six characters guarantees one character between "now-" and the trailing "d".
  if (text.size() < 6 || !text.starts_with("now-") || text.back() != 'd') return std::nullopt;
  const std::string_view digits(text.data() + 4, text.size() - 5);
  std::int64_t days = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  // Rejects a partial parse and anything above 100000 days, which keeps `days * kDay` well within
  // 64 bits.
  if (error != std::errc() || end != digits.data() + digits.size() || days > 100000) {
    return std::nullopt;
  }
  return days;
}

// Arguments arrive as JSON text; a filter or token list inside may itself
// be JSON text.
Json parsed(const Json& value) {
  if (!value.is_string()) return value;
  Json inner = Json::parse(value.get<std::string>(), nullptr, false);
  return inner.is_discarded() ? value : inner;
}

// E.g. one file read and one error gives "partial", and no file with one error gives "error".
std::string status_of(std::size_t files, std::size_t errors) {
  if (errors == 0) return "success";
  return files == 0 ? "error" : "partial";
}

Json error_json(std::string_view file_token, std::string_view code, std::string_view message) {
  return {{"file_token", file_token}, {"code", code}, {"message", message}};
}

}  // namespace

// A preset may not carry `start`/`end` and a relative filter may not carry `preset`; mixed shapes
// and unknown kinds give no range.
std::optional<store::TimeRange> time_range(const nlohmann::json& filter_in, std::int64_t now) {
  const Json filter = parsed(filter_in);
  if (!filter.is_object()) return std::nullopt;
  const std::string kind = filter.value("kind", "");
  if (kind == "preset" && !filter.contains("start") && !filter.contains("end")) {
    const std::string preset = filter.value("preset", "");
    const std::int64_t today = day_start(now);
    // Weeks start on Monday; 1970-01-01 was a Thursday.
    const std::int64_t week = today - ((today / kDay + 3) % 7) * kDay;
    if (preset == "today") return store::TimeRange{today, today + kDay};
    if (preset == "yesterday") return store::TimeRange{today - kDay, today};
    if (preset == "this_week") return store::TimeRange{week, week + 7 * kDay};
    if (preset == "last_week") return store::TimeRange{week - 7 * kDay, week};
    if (preset == "this_month") return store::TimeRange{month_start(now, 0), month_start(now, -1)};
    if (preset == "last_month") return store::TimeRange{month_start(now, 1), month_start(now, 0)};
    return std::nullopt;
  }
  if (kind == "relative" && !filter.contains("preset")) {
    const auto start = days_ago(filter.value("start", Json()));
    const auto end = days_ago(filter.value("end", Json()));
    // Start must lie further back than end: `now-7d` to `now` passes (7 > 0), while `now` to
    // `now-7d` does not.
    if (!start || !end || *start <= *end) return std::nullopt;
    // "now" includes what started a moment ago.
    const std::int64_t to = *end == 0 ? INT64_MAX : now - *end * kDay;
    // E.g. `now-7d` to `now` gives [now - 604800, INT64_MAX).
    return store::TimeRange{now - *start * kDay, to};
  }
  return std::nullopt;
}

// Splits on every ASCII byte that is not alphanumeric, lowercases the words and keeps those of at
// least three bytes that are not stop words, once each in order of appearance. "What did we decide
// about the budget?" yields "decide" and "budget".
std::vector<std::string> question_terms(std::string_view question) {
  std::vector<std::string> terms;
  std::set<std::string> seen;
  std::string word;
  const auto take = [&] {
    // Apostrophes end a word: "we're" keeps "we", which is too short.
    const bool stop = std::ranges::find(kStopWords, word) != std::end(kStopWords);
    if (word.size() >= 3 && !stop && seen.insert(word).second) terms.push_back(word);
    word.clear();
  };
  for (unsigned char c : question) {
    // Bytes of other scripts stay in the word; the index reads them.
    if (std::isalnum(c) != 0 || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else {
      take();
    }
  }
  // Flushes the last word, which no separator ended.
  take();
  return terms;
}

// Negative times clamp to zero; hours appear only from an hour on, so 61000 gives "1:01" and
// 3723000 gives "1:02:03".
std::string clock_text(std::int64_t ms) {
  const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
  const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (seconds >= 3600) {
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
  }
  return std::to_string(seconds / 60) + ":" + two(seconds % 60);
}

nlohmann::json file_json(const store::ChatFile& file) {
  return {{"token", file.token},
          {"title", file.title},
          {"meeting_start_at",
           file.meeting_start_at ? Json(library::iso_time(*file.meeting_start_at)) : Json(nullptr)},
          {"created_at", library::iso_time(file.created_at)}};
}

// The descriptions promise the model the page size and read limit that `list_files` and
// `read_files` apply.
std::vector<llm::Tool> Tools::definitions() {
  const Json time_filter = {
      {"type", "object"},
      {"description",
       "Only meetings in this time. Either {\"kind\":\"preset\",\"preset\":one of today, "
       "yesterday, this_week, last_week, this_month, last_month} or "
       "{\"kind\":\"relative\",\"start\":\"now-7d\",\"end\":\"now\"} (days ago)."}};
  return {llm::Tool{std::string(kListFiles),
                    "Lists the meetings of this chat's scope, latest first, 20 at a time: token, "
                    "title and when each took place. Pass the returned cursor for more.",
                    {{"type", "object"},
                     {"properties",
                      {{"cursor", {{"type", "string"}, {"description", "from the previous call"}}},
                       {"time_filter", time_filter}}}}},
          llm::Tool{std::string(kReadFiles),
                    "Reads the transcripts of up to 10 meetings of this chat's scope, one line per "
                    "sentence as [time] speaker: text. With a query, the sentences that match it "
                    "come first.",
                    {{"type", "object"},
                     {"properties",
                      {{"file_tokens",
                        {{"type", "array"}, {"items", {{"type", "string"}}}, {"maxItems", 10}}},
                       {"query", {{"type", "string"}}}}},
                     {"required", {"file_tokens"}}}}};
}

base::Result<ToolOutcome> Tools::call(std::string_view name, std::string_view arguments) const {
  // Empty or unparseable arguments, or anything that is not an object, become {}, so each tool
  // falls back to its defaults.
  Json parsed_arguments = Json::parse(arguments.empty() ? "{}" : arguments, nullptr, false);
  if (!parsed_arguments.is_object()) parsed_arguments = Json::object();
  // Checked on every call, so a scope lost partway through a run yields an error outcome the model
  // can read instead of failing the run.
  auto usable = chats_.scope_usable(caller_, scope_);
  if (!usable) return std::unexpected(usable.error());
  if (!*usable) {
    return ToolOutcome{
        {{"status", "error"},
         {"client_data", {{"files", Json::array()}}},
         {"errors",
          {error_json("", "scope_unavailable", "This chat's scope is no longer available")}}},
        "The scope of this chat is no longer available to the user."};
  }
  if (name == kListFiles) return list_files(parsed_arguments);
  if (name == kReadFiles) return read_files(parsed_arguments);
  return ToolOutcome{{{"status", "error"},
                      {"client_data", {{"files", Json::array()}}},
                      {"errors", {error_json("", "unknown_tool", "Unknown tool")}}},
                     "There is no tool of that name."};
}

base::Result<ToolOutcome> Tools::list_files(const nlohmann::json& arguments) const {
  std::int64_t offset = 0;
  // The cursor is the decimal offset handed out by the previous page; an unreadable or negative
  // one starts again from 0.
  if (const Json cursor = arguments.value("cursor", Json()); cursor.is_string()) {
    const std::string text = cursor.get<std::string>();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (error != std::errc() || end != text.data() + text.size() || offset < 0) offset = 0;
  }
  // A missing or invalid filter falls back to a default-constructed range rather than failing the
  // call.
  const auto range = time_range(arguments.value("time_filter", Json()), now_);
  auto found =
      chats_.files(caller_, scope_, range.value_or(store::TimeRange{}), kListPageSize, offset);
  if (!found) return std::unexpected(found.error());
  // A result longer than one page means more meetings follow; the extra entries are cut before
  // reporting.
  const bool more = std::ssize(*found) > kListPageSize;
  if (more) found->resize(kListPageSize);
  Json files = Json::array();
  std::string text;
  for (const auto& file : *found) {
    files.push_back(file_json(file));
    text += file.token + "\t" + library::iso_time(file.when()) + "\t" + file.title + "\n";
  }
  if (found->empty()) text = "No meetings.\n";
  // The next cursor is this offset plus one page.
  if (more) text += "More: cursor \"" + std::to_string(offset + kListPageSize) + "\"\n";
  return ToolOutcome{
      {{"status", "success"}, {"client_data", {{"files", files}}}, {"errors", Json::array()}},
      text};
}

base::Result<ToolOutcome> Tools::read_files(const nlohmann::json& arguments) const {
  const Json tokens = parsed(arguments.value("file_tokens", Json()));
  std::vector<std::string> wanted;
  if (tokens.is_array()) {
    for (const auto& token : tokens) {
      if (!token.is_string()) continue;
      const std::string text = token.get<std::string>();
      // Non-strings and empty tokens are skipped, and repeats are read only once, in first-seen
      // order.
      if (!text.empty() && std::ranges::find(wanted, text) == wanted.end()) wanted.push_back(text);
    }
  }
  Json files = Json::array();
  Json errors = Json::array();
  std::string text;
  // Too many tokens still reads the first ones, so the status ends up "partial" when any of them
  // was found.
  if (wanted.size() > kMaxReadTokens) {
    errors.push_back(error_json("", "too_many_files", "At most 10 files can be read at once"));
    wanted.resize(kMaxReadTokens);
  }
  // Without a query there are no terms, and the matching section is skipped.
  const auto terms = question_terms(arguments.value("query", ""));
  for (const auto& token : wanted) {
    auto file = chats_.file(caller_, scope_, token);
    if (!file) return std::unexpected(file.error());
    if (!*file) {
      // Unknown, elsewhere or not visible: told apart for nobody.
      errors.push_back(error_json(token, "not_found", "File not found or not accessible"));
      text += "# " + token + "\nNot found in this chat's scope.\n\n";
      continue;
    }
    files.push_back(file_json(**file));
    text +=
        "# " + (*file)->title + " (" + token + ", " + library::iso_time((*file)->when()) + ")\n";
    std::vector<store::Passage> passages;
    if (!terms.empty()) {
      // The search is limited to this meeting's token, so matches from other meetings are not
      // shown here.
      auto matches = chats_.search(caller_, scope_, terms, kMatchesPerFile, token);
      if (!matches) return std::unexpected(matches.error());
      if (!matches->empty()) text += "Sentences matching the query:\n";
      for (const auto& passage : *matches) {
        text += "[" + clock_text(passage.start_ms) + "] " + passage.speaker + ": " + passage.text +
                "\n";
      }
      if (!matches->empty()) text += "Transcript:\n";
    }
    // Capped twice: at most `kMaxSentencesRead` sentences, then at the first line that would push
    // the total past `kMaxCharactersRead`, so no line is ever cut partway through.
    auto sentences = chats_.transcript(**file, kMaxSentencesRead);
    if (!sentences) return std::unexpected(sentences.error());
    std::size_t used = 0;
    for (const auto& passage : *sentences) {
      std::string line =
          "[" + clock_text(passage.start_ms) + "] " + passage.speaker + ": " + passage.text + "\n";
      if (used + line.size() > kMaxCharactersRead) {
        text += "(the rest of the transcript is left out)\n";
        break;
      }
      used += line.size();
      text += line;
    }
    if (sentences->empty()) text += "(no transcript yet)\n";
    text += "\n";
  }
  // With no usable token the text is replaced by one note, and the single error makes the status
  // "error".
  if (wanted.empty()) {
    errors.push_back(error_json("", "no_files", "No files were named"));
    text = "No file tokens were given.";
  }
  return ToolOutcome{{{"status", status_of(files.size(), errors.size())},
                      {"client_data", {{"files", files}}},
                      {"errors", errors}},
                     text};
}

}  // namespace skivra::server::api::chat
