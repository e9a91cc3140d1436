/*
 * Turns a stored meeting and its sentences into the format-neutral Document that the writers lay
 * out, and maps format names to extensions and content types. parse_options reads the query's meta
 * list and speaker label into Options. build_document then cleans each sentence with clean_line,
 * drops blank ones, clamps times, names speakers through aliases and decides from the meeting's
 * length whether times carry hours. clean_line blanks ASCII controls, lets GLib repair invalid
 * UTF-8, then blanks the remaining unwanted code points, so titles, names and lines come out as
 * single lines of valid UTF-8.
 */
#include "export/document.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace skivra::server::exports {
namespace {

// One hour in milliseconds. At or past it, every time in the document gains an hours field.
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::string_view kUnknownSpeaker = "Unknown";

// Trims only spaces and tabs, because by then cleaned has turned every other control into a space.
// For example, "  a b\t" gives "a b". An all-blank input gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A character that becomes a blank in a clean line.
bool unwanted(gunichar c) {
  // Covers the C0 controls, DEL and the C1 controls (0x7f to 0x9f), the line and paragraph
  // separators, and U+FFFE and U+FFFF.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfffe ||
         c == 0xffff;
}

// `text` with every unwanted character a blank, not trimmed.
std::string cleaned(std::string_view text) {
  // Controls below 0x80 first: the validator would turn a NUL into U+FFFD.
  std::string bytes(text);
  for (char& c : bytes) {
    // Each byte is replaced in place, so the length is unchanged. A byte below 0x80 is never part
    // of a multibyte sequence, so valid UTF-8 stays valid.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  const std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
  std::string line;
  line.reserve(bytes.size());
  for (const gchar* p = valid.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    if (unwanted(g_utf8_get_char(p))) {
      line.push_back(' ');
    } else {
      // A kept character is copied as its whole UTF-8 sequence.
      line.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  return line;
}

std::string utc_text(std::int64_t epoch_seconds, const char* pattern) {
  const std::time_t seconds = static_cast<std::time_t>(epoch_seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // strftime returns the number of characters written, or 0 if they do not fit, so the string
  // takes exactly that many. Both patterns used here fit in 40 bytes.
  return std::string(text, std::strftime(text, sizeof text, pattern, &utc));
}

std::string speaker_name(const std::string& id, const std::map<std::string, std::string>& aliases,
                         const Options& options) {
  // If an alias cleans to nothing, the code falls through to the id, so a blank alias never leaves
  // a speaker without a name.
  if (const auto alias = aliases.find(id); alias != aliases.end()) {
    std::string name = clean_line(alias->second);
    if (!name.empty()) return name;
  }
  // The literal id "Unknown" skips the prefix, so it never becomes "Speaker Unknown".
  if (id == kUnknownSpeaker) return std::string(kUnknownSpeaker);
  // The prefix keeps its blanks and the id is cleaned, so "Speaker " plus "4" gives "Speaker 4".
  return options.speaker_prefix + clean_line(id);
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  if (name == "docx") return Format::docx;
  if (name == "pdf") return Format::pdf;
  if (name == "srt") return Format::srt;
  if (name == "txt") return Format::txt;
  return std::nullopt;
}

std::string_view extension(Format format) {
  switch (format) {
    case Format::docx:
      return "docx";
    case Format::pdf:
      return "pdf";
    case Format::srt:
      return "srt";
    case Format::txt:
      return "txt";
  }
  // Reached only for a value outside the enum, which falls back to pdf.
  return "pdf";
}

std::string_view content_type(Format format) {
  switch (format) {
    case Format::docx:
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case Format::pdf:
      return "application/pdf";
    case Format::srt:
      return "application/x-subrip; charset=utf-8";
    case Format::txt:
      return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

Options parse_options(std::optional<std::string_view> meta,
                      std::optional<std::string_view> speaker_label) {
  Options options;
  if (meta) {
    // A given meta starts from neither extra, so only the listed ones are switched on. An empty
    // meta drops both.
    options.timestamps = false;
    options.speakers = false;
    std::string_view rest = *meta;
    while (true) {
      const auto comma = rest.find(',');
      // Items are trimmed and must match exactly. "timestamps" and the empty items of ",," turn
      // nothing on.
      const std::string_view item = trimmed(rest.substr(0, comma));
      if (item == "timestamp") options.timestamps = true;
      if (item == "speaker") options.speakers = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The prefix keeps its blanks ("Speaker "), so only a label that is
  // blank as a whole counts as none.
  if (speaker_label) {
    std::string prefix = cleaned(*speaker_label);
    // The label goes through cleaned, not clean_line, so a trailing blank survives ("A\nB " gives
    // "A B ").
    if (!trimmed(prefix).empty()) options.speaker_prefix = std::move(prefix);
  }
  return options;
}

std::string clean_line(std::string_view text) { return std::string(trimmed(cleaned(text))); }

std::string clock_text(std::int64_t ms, bool hours) {
  // A negative time counts as 0, and integer division drops the milliseconds: 309'999 ms gives 309
  // s, shown as "05:09".
  const long long seconds = std::max<std::int64_t>(ms, 0) / 1000;
  char text[32];
  // Hours are shown once a time reaches 3600 s even without `hours`, so 3'909'000 ms gives
  // "01:05:09". Minutes never reach 60 in the other branch.
  if (hours || seconds >= 3600) {
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

std::string display_title(std::string_view name, std::int64_t created_at) {
  std::string title = clean_line(name);
  if (!title.empty()) return title;
  return "New Recording " + utc_text(created_at, "%Y-%m-%d %H:%M:%S");
}

std::string Document::start_of(const Entry& entry) const {
  // Hours are taken from the document, so all entries share one width.
  return timestamps ? clock_text(entry.start_ms, hours) : std::string();
}

Document build_document(const store::Meeting& meeting, std::vector<store::Sentence> sentences,
                        const std::map<std::string, std::string>& aliases, const Options& options) {
  Document document;
  document.title = display_title(meeting.title, meeting.created_at);
  document.timestamps = options.timestamps;
  document.entries.reserve(sentences.size());
  std::int64_t last_end = 0;
  for (store::Sentence& sentence : sentences) {
    std::string text = clean_line(sentence.text);
    // Sentences arrive by value, so each text is freed as the document fills, without touching the
    // caller's vector.
    sentence.text.clear();
    sentence.text.shrink_to_fit();  // the document holds the text now
    if (text.empty()) continue;
    // A start before 0 becomes 0, and an end before its start is raised to the start: {8000, 4000}
    // gives 8000 to 8000.
    const std::int64_t start = std::max<std::int64_t>(sentence.start_ms, 0);
    const std::int64_t end = std::max(sentence.end_ms, start);
    last_end = std::max(last_end, end);
    document.entries.push_back(Entry{
        start, end, options.speakers ? speaker_name(sentence.speaker_id, aliases, options) : "",
        std::move(text)});
  }
  // A meeting whose length is not known yet lasts as long as its transcript.
  const std::int64_t length = meeting.duration_ms > 0 ? meeting.duration_ms : last_end;
  // Either the stored length or the latest kept end can switch hours on. With a duration of 0 and
  // a last end of 3'700'000, times show hours.
  document.hours = std::max(length, last_end) >= kHourMs;
  if (options.timestamps) {
    document.details = utc_text(meeting.created_at, "%Y-%m-%d %H:%M UTC");
    // With a length of 0, the details hold only the date, without the " · " part.
    if (length > 0) document.details += " · " + clock_text(length, document.hours);
  }
  return document;
}

}  // namespace skivra::server::exports
