/*
 * Table-driven tests of the export document. They cover how the meta and speaker-label query
 * values become Options, and how those options decide speaker names, start times and the heading's
 * details. They also cover when times gain hours, how blank sentences and unsound times are
 * handled, how titles and names are cleaned, and the format name table. A shared creation time,
 * three sentences and one alias serve several tests, so many expected strings follow from those
 * values.
 */
#include "export/document.hpp"

#include <gtest/gtest.h>

namespace skivra::server::exports {
namespace {

// 2026-06-15 12:00:00 UTC.
constexpr std::int64_t kCreatedAt = 1781524800;

// Fixes created_at, so the details and the fallback titles have known text.
store::Meeting meeting_of(std::string title, std::int64_t duration_ms) {
  store::Meeting meeting;
  meeting.title = std::move(title);
  meeting.created_at = kCreatedAt;
  meeting.duration_ms = duration_ms;
  return meeting;
}

// The three speaker ids take all three naming paths: an alias ("1" is Ann), the prefix ("2") and
// the literal "Unknown". The third sentence starts at 63 s, so its time reads "01:03".
const std::vector<store::Sentence> kSentences = {
    {5'000, 9'000, "1", "Welcome, everyone."},
    {9'500, 12'000, "2", "我们开始吧。"},
    {63'000, 70'000, "Unknown", "Can you hear me?"},
};
const std::map<std::string, std::string> kAliases = {{"1", "Ann"}};

TEST(ExportOptions, MetaListsTheExtrasAndSpeakerLabelIsThePrefix) {
  struct Case {
    std::optional<std::string_view> meta;
    std::optional<std::string_view> speaker_label;
    bool timestamps;
    bool speakers;
    std::string prefix;
  };
  // The rows trace the rules. No meta keeps both extras and an empty one drops both. Padded items
  // still match, while "timestamps,speakers,," matches neither. A blank label keeps the default,
  // and "A\nB " becomes "A B " with its trailing blank kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, true, "Speaker "},
      {"", std::nullopt, false, false, "Speaker "},
      {"timestamp", std::nullopt, true, false, "Speaker "},
      {"speaker", "Sprecher ", false, true, "Sprecher "},
      {"timestamp,speaker", "发言人", true, true, "发言人"},
      {" speaker , timestamp ", "", true, true, "Speaker "},
      {"timestamps,speakers,,", "   ", false, false, "Speaker "},
      {"speaker", "A\nB ", false, true, "A B "},
  };
  for (const Case& c : cases) {
    // "(none)" marks a missing meta in the failure trace, apart from an empty one.
    SCOPED_TRACE(std::string(c.meta.value_or("(none)")));
    const Options options = parse_options(c.meta, c.speaker_label);
    EXPECT_EQ(options.timestamps, c.timestamps);
    EXPECT_EQ(options.speakers, c.speakers);
    EXPECT_EQ(options.speaker_prefix, c.prefix);
  }
}

TEST(ExportDocument, ExtrasDecideSpeakerNamesTimesAndDetails) {
  struct Case {
    std::string_view meta;
    std::vector<std::string> speakers;
    std::vector<std::string> starts;
    std::string details;
  };
  // The details end in "02:05" because the duration is 125'000 ms, which is 125 s or 2 min 5 s.
  // That is under an hour, so no hours field.
  const Case cases[] = {
      {"timestamp,speaker",
       {"Ann", "Speaker 2", "Unknown"},
       {"00:05", "00:09", "01:03"},
       "2026-06-15 12:00 UTC · 02:05"},
      {"speaker", {"Ann", "Speaker 2", "Unknown"}, {"", "", ""}, ""},
      {"timestamp", {"", "", ""}, {"00:05", "00:09", "01:03"}, "2026-06-15 12:00 UTC · 02:05"},
      {"", {"", "", ""}, {"", "", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    const Document document = build_document(meeting_of("Weekly sync", 125'000), kSentences,
                                             kAliases, parse_options(c.meta, std::nullopt));
    EXPECT_EQ(document.title, "Weekly sync");
    EXPECT_EQ(document.details, c.details);
    ASSERT_EQ(document.entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(document.entries[i].speaker, c.speakers[i]);
      EXPECT_EQ(document.start_of(document.entries[i]), c.starts[i]);
      // The sample texts are already clean lines, so they must come back unchanged.
      EXPECT_EQ(document.entries[i].text, kSentences[i].text);
    }
  }
}

TEST(ExportDocument, HoursAppearOnceTheMeetingReachesAnHour) {
  struct Case {
    std::int64_t duration_ms;
    std::int64_t last_end_ms;
    bool hours;
    std::string first_start;
    std::string details;
  };
  // 3'599'999 ms truncates to 3599 s, which is "59:59" without hours, while exactly 3'600'000 ms
  // turns hours on. With no stored length, the last end of 3'700'000 ms gives 3700 s, or
  // "01:01:40". In the last row, the first sentence still ends at 5 s, so the length reads
  // "00:05".
  const Case cases[] = {
      {3'599'999, 60'000, false, "00:05", "2026-06-15 12:00 UTC · 59:59"},
      {3'600'000, 60'000, true, "00:00:05", "2026-06-15 12:00 UTC · 01:00:00"},
      // A meeting whose length is not stored yet lasts as long as its transcript.
      {0, 3'700'000, true, "00:00:05", "2026-06-15 12:00 UTC · 01:01:40"},
      {0, 0, false, "00:05", "2026-06-15 12:00 UTC · 00:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration_ms);
    // The first sentence stays at 5 s, so its start shows the chosen width. The second sets the
    // transcript's last end.
    const std::vector<store::Sentence> sentences = {{5'000, 5'000, "1", "One."},
                                                    {c.last_end_ms, c.last_end_ms, "1", "Two."}};
    const Document document = build_document(meeting_of("M", c.duration_ms), sentences, {},
                                             parse_options(std::nullopt, std::nullopt));
    EXPECT_EQ(document.hours, c.hours);
    EXPECT_EQ(document.start_of(document.entries[0]), c.first_start);
    EXPECT_EQ(document.details, c.details);
  }
}

TEST(ExportDocument, BlankSentencesGoAndTimesAreMadeSound) {
  // The second and fourth sentences clean to nothing and are dropped. The first start of -500 is
  // clamped to 0. The third end of 4000 is raised to its start of 8000.
  const std::vector<store::Sentence> sentences = {
      {-500, 2'000, "1", "Starts before the audio."},
      {3'000, 3'000, "1", " \t\n "},
      {8'000, 4'000, "2", "Ends before it starts."},
      {9'000, 9'500, "2", ""},
  };
  const Document document = build_document(meeting_of("M", 10'000), sentences, {},
                                           parse_options(std::nullopt, std::nullopt));
  ASSERT_EQ(document.entries.size(), 2u);
  EXPECT_EQ(document.entries[0].start_ms, 0);
  EXPECT_EQ(document.entries[0].end_ms, 2'000);
  EXPECT_EQ(document.entries[1].start_ms, 8'000);
  EXPECT_EQ(document.entries[1].end_ms, 8'000);
}

TEST(ExportDocument, TitlesAndNamesAreCleanLines) {
  // A title that is blank once cleaned falls back to "New Recording" and the creation time with
  // seconds.
  const Document untitled =
      build_document(meeting_of("  \n ", 0), {}, {}, parse_options(std::nullopt, std::nullopt));
  EXPECT_EQ(untitled.title, "New Recording 2026-06-15 12:00:00");

  const std::vector<store::Sentence> sentences = {{0, 1'000, "3", "Line\r\nbreak"},
                                                  {1'000, 2'000, "4", "x"}};
  // An alias that is blank once cleaned leaves the speaker's plain name.
  const std::map<std::string, std::string> aliases = {{"3", "Dana\nSmith"}, {"4", "\x01"}};
  const Document document = build_document(meeting_of("Q3\r\nplan", 0), sentences, aliases,
                                           parse_options(std::nullopt, std::nullopt));
  // "\r\n" becomes two blanks, and inner blanks are not merged, which gives "Q3  plan".
  EXPECT_EQ(document.title, "Q3  plan");
  EXPECT_EQ(document.entries[0].speaker, "Dana Smith");
  EXPECT_EQ(document.entries[0].text, "Line  break");
  // The alias "\x01" cleans to nothing, so the speaker falls back to the prefix and the id.
  EXPECT_EQ(document.entries[1].speaker, "Speaker 4");
}

TEST(ExportText, CleanLinesCarryNoControlsAndOnlyValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL is blanked before validation. The cut sequence "\xe4\xbd" gives one U+FFFD per byte.
  // U+0085 arrives as two valid bytes and becomes a single blank, since it is judged by code
  // point. U+202E is not in the unwanted set, so it stays.
  const Case cases[] = {
      {std::string("a\0b", 3), "a b"},
      {"tab\there", "tab here"},
      {"  trimmed \n", "trimmed"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"cut \xe4\xbd", "cut \xef\xbf\xbd\xef\xbf\xbd"},  // one per byte
      {"next\xc2\x85line", "next line"},                 // U+0085, a C1 control
      {"para\xe2\x80\xa9graph", "para graph"},           // U+2029
      {"non\xef\xbf\xbe"
       "char",
       "non char"},  // U+FFFE
      {"会议纪要 – ok", "会议纪要 – ok"},
      {"\xe2\x80\xae"
       "rtl",
       "\xe2\x80\xae"
       "rtl"},  // bidi controls are text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_line(c.in), c.out) << c.in;
  }
}

TEST(ExportText, ClockTextShowsWholeSeconds) {
  struct Case {
    std::int64_t ms;
    bool hours;
    std::string text;
  };
  // 309'999 ms truncates to "05:09". 36'000'000 ms is ten hours, which shows hours even without
  // the flag.
  const Case cases[] = {
      {0, false, "00:00"},         {309'999, false, "05:09"},
      {309'000, true, "00:05:09"}, {3'909'000, false, "01:05:09"},
      {-1'000, false, "00:00"},    {36'000'000, false, "10:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_text(c.ms, c.hours), c.text) << c.ms;
  }
}

TEST(ExportFormat, NamesExtensionsAndContentTypes) {
  struct Case {
    std::string_view name;
    Format format;
    std::string_view type;
  };
  const Case cases[] = {
      {"docx", Format::docx,
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"pdf", Format::pdf, "application/pdf"},
      {"srt", Format::srt, "application/x-subrip; charset=utf-8"},
      {"txt", Format::txt, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    // ASSERT stops the row before a missing format would be used below.
    ASSERT_EQ(format_named(c.name), c.format);
    EXPECT_EQ(extension(c.format), c.name);
    EXPECT_EQ(content_type(c.format), c.type);
  }
  // Name matching is exact and case-sensitive, with no trimming.
  for (const std::string_view unknown : {"", "PDF", "doc", "pdf ", "json"}) {
    EXPECT_FALSE(format_named(unknown)) << unknown;
  }
}

}  // namespace
}  // namespace skivra::server::exports
