#pragma once
// What an exported transcript says, whatever the file format: the heading
// (title, date and length), and one entry per sentence with its speaker's
// name and times. The writers only lay this out, so the choice of what is
// shown (the `meta` extras, speaker names, cleaned text) is made once here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/meetings.hpp"

namespace skivra::server::exports {

enum class Format { docx, pdf, srt, txt };

// "docx", "pdf", "srt" or "txt".
std::optional<Format> format_named(std::string_view name);
std::string_view extension(Format format);
std::string_view content_type(Format format);

// What the caller chose to show. `meta` lists the extras as
// "timestamp,speaker": "timestamp" adds the sentences' start times and the
// meeting's date and length, "speaker" the speakers' names.
struct Options {
  bool timestamps = true;
  bool speakers = true;
  // A speaker without an alias is this followed by the speaker's id.
  std::string speaker_prefix = "Speaker ";
};

// Options from the query: a missing `meta` keeps both extras, an empty one
// drops both; entries other than the two are ignored. A missing or blank
// `speaker_label` keeps the English prefix.
Options parse_options(std::optional<std::string_view> meta,
                      std::optional<std::string_view> speaker_label);

struct Entry {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;  // never before start_ms
  std::string speaker;      // empty when speakers are left out
  std::string text;         // one line, never empty
};

struct Document {
  std::string title;
  std::string details;  // "2026-06-15 12:00 UTC · 01:02:03"; empty without timestamps
  bool timestamps = true;
  bool hours = false;  // times carry hours: the meeting lasts an hour or more
  std::vector<Entry> entries;

  // The entry's start as the transcript shows it ("05:09", "01:05:09");
  // empty without timestamps.
  std::string start_of(const Entry& entry) const;
};

// The document of a meeting. Sentences whose text is blank are left out.
// A speaker's name is its alias, else the prefix and its id; the id
// "Unknown" stays "Unknown".
Document build_document(const store::Meeting& meeting, std::vector<store::Sentence> sentences,
                        const std::map<std::string, std::string>& aliases, const Options& options);

// The title a meeting shows: its trimmed name, else "New Recording" and its
// creation time (UTC).
std::string display_title(std::string_view name, std::int64_t created_at);

// `text` as one clean line: each byte of invalid UTF-8 becomes U+FFFD, control
// characters, line and paragraph separators and the non-characters U+FFFE
// and U+FFFF become blanks (XML and subtitle files cannot carry them, and a
// line break would end a subtitle cue), and the ends are trimmed.
std::string clean_line(std::string_view text);

// Whole seconds as "05:09", or "01:05:09" with hours.
std::string clock_text(std::int64_t ms, bool hours);

}  // namespace skivra::server::exports
