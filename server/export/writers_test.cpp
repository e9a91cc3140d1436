/*
 * Checks that write_document turns one built Document into a txt, srt, docx or pdf file whose
 * text, read back, holds the title, the meeting time and every entry in order, as the extras
 * passed to parse_options ask. The fixture makes a temporary folder per process, writes each
 * format to "out.<extension>" there, and reads the file back with the testing readers. PDF and
 * DOCX go through their own text extractors, and DOCX is also checked for XML problems. The sample
 * documents share one meeting, four sentences and one alias, and some tests swap in their own
 * sentences to test layout and escaping.
 */
#include "export/writers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "export/testing/readers.hpp"

namespace skivra::server::exports {
namespace {

using testing::squeezed;

// 2026-06-15 12:00:00 UTC.
constexpr std::int64_t kCreatedAt = 1781524800;

// Mixes English, CJK text and the characters XML must escape (&, quotes, angle brackets), under
// speaker ids "1", "2" and "Unknown"; start and end are milliseconds.
const std::vector<store::Sentence> kSentences = {
    {5'000, 9'000, "1", "Welcome, everyone. Let's review the launch plan."},
    {9'500, 14'000, "2", "我们先看一下预算，然后讨论发布日期。"},
    {15'000, 21'250, "Unknown", R"(Can you hear me? The line is noisy & "bad" <again>.)"},
    {22'000, 25'000, "2", "好的，没问题。"},
};
// Only speaker "1" has an alias; the text-file test shows "2" coming out as "Speaker 2" and
// "Unknown" left as it is.
const std::map<std::string, std::string> kAliases = {{"1", "Ann Lee"}};

// `meta` is the extras list given to parse_options (e.g. "timestamp,speaker"), with no second
// option; sentences default to kSentences.
Document sample(std::optional<std::string_view> meta,
                std::vector<store::Sentence> sentences = kSentences) {
  store::Meeting meeting;
  // Quotes and CJK in the title test that it survives each format's escaping.
  meeting.title = R"(Launch "review" 发布评审)";
  meeting.created_at = kCreatedAt;
  // Appears as "00:30" after the meeting time in the text file.
  meeting.duration_ms = 30'000;
  return build_document(meeting, std::move(sentences), kAliases, parse_options(meta, std::nullopt));
}

class ExportWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel runs of the test binary out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-export-writers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each format always writes to the same name, so a second write in one test replaces the first;
  // a failed write is reported but the path is still returned.
  std::filesystem::path write(const Document& document, Format format) {
    const auto file = dir_ / ("out." + std::string(extension(format)));
    const auto written = write_document(document, format, file);
    EXPECT_TRUE(written) << written.error();
    return file;
  }

  // The text a reader finds in the file.
  std::string read_back(const Document& document, Format format) {
    const auto file = write(document, format);
    switch (format) {
      case Format::pdf:
        return testing::pdf_text(file);
      case Format::docx:
        // A DOCX with malformed XML parts fails here before its text is compared.
        EXPECT_EQ(testing::docx_xml_problems(file), "");
        return testing::docx_text(file);
      default:
        return testing::file_text(file);
    }
  }

  std::filesystem::path dir_;
};

// Where `needle` is in `text` at or after `from`, npos when absent.
std::size_t position(const std::string& text, std::string_view needle, std::size_t from) {
  // Only the needle is squeezed here; callers pass text they have already squeezed, so both sides
  // are in the same form.
  return text.find(squeezed(needle), from);
}

// Runs txt, docx and pdf each against all four combinations of the two extras, naming the pair in
// every failure.
TEST_F(ExportWriters, EachDocumentFormatShowsWhatTheExtrasAsk) {
  struct Case {
    std::string_view meta;
    bool timestamps;
    bool speakers;
  };
  const Case cases[] = {
      {"timestamp,speaker", true, true},
      {"speaker", false, true},
      {"timestamp", true, false},
      {"", false, false},
  };
  for (const Format format : {Format::txt, Format::docx, Format::pdf}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(extension(format)) + " meta=" + std::string(c.meta));
      const Document document = sample(c.meta);
      const std::string text = squeezed(read_back(document, format));
      // The title must appear whatever the extras.
      ASSERT_NE(position(text, document.title, 0), std::string::npos) << text;
      EXPECT_EQ(position(text, "2026-06-15 12:00 UTC", 0) != std::string::npos, c.timestamps);
      // Every sentence, in order, with its speaker and time before it when shown.
      std::size_t at = 0;
      // `at` only moves forward, so each entry's speaker, start and text must come after the
      // previous entry's text: this checks order as well as presence.
      for (const Entry& entry : document.entries) {
        const std::string start = clock_text(entry.start_ms, false);
        if (c.speakers) {
          at = position(text, entry.speaker, at);
          ASSERT_NE(at, std::string::npos) << entry.speaker << " in " << text;
        }
        if (c.timestamps) {
          at = position(text, start, at);
          ASSERT_NE(at, std::string::npos) << start << " in " << text;
        }
        at = position(text, entry.text, at);
        ASSERT_NE(at, std::string::npos) << entry.text << " in " << text;
      }
      // Names are written as they appear in the squeezed text; each must appear exactly when
      // speakers are asked for.
      for (const std::string_view name : {"AnnLee", "Speaker2", "Unknown"}) {
        EXPECT_EQ(text.find(name) != std::string::npos, c.speakers) << name;
      }
      // The starts 5'000, 9'500, 15'000 and 22'000 ms give 00:05, 00:09, 00:15 and 00:22, so a
      // half second is dropped, not rounded up.
      for (const std::string_view time : {"00:05", "00:09", "00:15", "00:22"}) {
        EXPECT_EQ(text.find(time) != std::string::npos, c.timestamps) << time;
      }
    }
  }
}

// The exact layout: title, a line with the meeting time and duration, a blank line, then for each
// entry a "speaker time" line and its text, with a blank line between entries but none after the
// last.
TEST_F(ExportWriters, TextFileLaysEntriesOutLineByLine) {
  EXPECT_EQ(testing::file_text(write(sample("timestamp,speaker"), Format::txt)),
            "Launch \"review\" 发布评审\n"
            "2026-06-15 12:00 UTC · 00:30\n"
            "\n"
            "Ann Lee 00:05\n"
            "Welcome, everyone. Let's review the launch plan.\n"
            "\n"
            "Speaker 2 00:09\n"
            "我们先看一下预算，然后讨论发布日期。\n"
            "\n"
            "Unknown 00:15\n"
            "Can you hear me? The line is noisy & \"bad\" <again>.\n"
            "\n"
            "Speaker 2 00:22\n"
            "好的，没问题。\n");
}

TEST_F(ExportWriters, SubtitlesAreCuesAPlayerReads) {
  // Each run writes cues with and without the speaker prefix.
  for (const bool speakers : {true, false}) {
    SCOPED_TRACE(speakers);
    std::vector<store::Sentence> sentences = kSentences;
    // A paragraph break typed into a sentence must not end its cue early.
    sentences[0].text = "Welcome, everyone.\n\nLet's review the launch plan.";
    const Document document = sample(speakers ? "speaker" : "", sentences);
    const auto cues = testing::parse_srt(testing::file_text(write(document, Format::srt)));
    // Times are compared with kSentences because only the first sentence's text was changed in the
    // copy.
    ASSERT_EQ(cues.size(), kSentences.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
      EXPECT_EQ(cues[i].number, static_cast<int>(i + 1));
      EXPECT_EQ(cues[i].start_ms, kSentences[i].start_ms);
      EXPECT_EQ(cues[i].end_ms, kSentences[i].end_ms);
      const std::string prefix = speakers ? document.entries[i].speaker + ": " : "";
      EXPECT_EQ(cues[i].text, prefix + document.entries[i].text);
    }
    // The blank line inside the first sentence comes out as two spaces, since a blank line in SRT
    // would end the cue.
    EXPECT_EQ(cues[0].text, std::string(speakers ? "Ann Lee: " : "") +
                                "Welcome, everyone.  Let's review the launch plan.");
  }
}

TEST_F(ExportWriters, SubtitleTimesCarryHoursAndMilliseconds) {
  // 3'723'045 ms is 1 h 2 min 3 s 45 ms, written 01:02:03,045; a zero-length cue at 0 is still
  // written, and cues keep input order, not time order.
  const Document document = sample(
      "", {{3'723'045, 3'725'999, "1", "Late in a long meeting."}, {0, 0, "1", "At the start."}});
  EXPECT_EQ(testing::file_text(write(document, Format::srt)),
            "1\n01:02:03,045 --> 01:02:05,999\nLate in a long meeting.\n\n"
            "2\n00:00:00,000 --> 00:00:00,000\nAt the start.\n\n");
}

TEST_F(ExportWriters, WordDocumentPartsAreWellFormedWithAnyText) {
  std::vector<store::Sentence> sentences = kSentences;
  // Adds text that looks like a CDATA end, closing Word tags, an entity and control bytes; the
  // parts must stay well-formed and the markup-like part must come back as literal text.
  sentences.push_back({26'000, 27'000, "2", "]]> </w:t></w:r> &amp; &#0; \xef\xbf\xbe \x01 end"});
  const auto file = write(sample("timestamp,speaker", sentences), Format::docx);
  EXPECT_EQ(testing::docx_xml_problems(file), "");
  EXPECT_NE(testing::docx_text(file).find("]]> </w:t></w:r> &amp; &#0;"), std::string::npos);
}

// Lines of a page of pdftotext's output that hold only a speaker and a time.
bool label_line(const std::string& line) {
  // The sentences in the PDF test use speakers 2 to 4 with no alias, so every label line has this
  // shape.
  static const std::regex label(R"(^\s*Speaker \d+\s+[\d:]+\s*$)");
  return std::regex_match(line, label);
}

TEST_F(ExportWriters, PdfPagesBreakBetweenLinesAndKeepSpeakersWithTheirText) {
  std::vector<store::Sentence> sentences;
  // Speakers cycle 2, 3, 4, lengths cycle through 0 to 36 extra words, every fifth sentence gets a
  // CJK clause to test wrapping, and each starts 4 s after the one before.
  for (int i = 0; i < 300; ++i) {
    std::string text = "Sentence " + std::to_string(i) + ":";
    for (int words = 0; words < i % 37; ++words) text += " word";
    if (i % 5 == 0) text += " 中文句子也在这里，它们需要正确换行。";
    sentences.push_back({i * 4'000, i * 4'000 + 3'000, std::to_string(2 + i % 3), text});
  }
  // One sentence longer than a page.
  std::string long_text;
  for (int i = 0; i < 900; ++i) long_text += "长句" + std::to_string(i) + " ";
  // Inserted at index 150 with the same start as sentence 150 (150 × 4'000 ms), so it must be
  // split across pages.
  sentences.insert(sentences.begin() + 150, store::Sentence{600'000, 700'000, "2", long_text});
  const Document document = sample("timestamp,speaker", sentences);
  const auto file = write(document, Format::pdf);

  // More than ten pages, so the page-break checks below have breaks to look at.
  EXPECT_GT(testing::pdf_pages(file), 10);
  const std::string text = testing::pdf_text(file);
  const std::string flat = squeezed(text);
  std::size_t at = 0;
  for (const Entry& entry : document.entries) {
    at = flat.find(squeezed(entry.text), at);
    ASSERT_NE(at, std::string::npos) << entry.text;
  }
  // No page ends with a speaker line whose text went to the next page.
  std::istringstream pages(text);
  int page = 0;
  // pdftotext separates pages with form feeds.
  for (std::string content; std::getline(pages, content, '\f');) {
    ++page;
    std::istringstream lines(content);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
      // Blank lines are skipped, so `last` is the last line with text on the page.
      if (!squeezed(line).empty()) last = line;
    }
    EXPECT_FALSE(label_line(last)) << "page " << page << " ends with " << last;
  }
  // Every word stays inside the page's margins (2 cm, some room for glyphs).
  for (const auto& word : testing::pdf_words(file)) {
    // The bound of 50 is a little less than the margin, so glyphs that reach slightly past the
    // text line still pass.
    EXPECT_GE(word.top, 50) << "page " << word.page << ": " << word.text;
    EXPECT_LE(word.bottom, word.page_height - 50) << "page " << word.page << ": " << word.text;
  }
}

TEST_F(ExportWriters, PdfTextIsSelectableAndTheFontIsNotEmbeddedWhole) {
  const auto file = write(sample("timestamp,speaker"), Format::pdf);
  const std::string text = squeezed(testing::pdf_text(file));
  EXPECT_NE(text.find(squeezed("我们先看一下预算，然后讨论发布日期。")), std::string::npos) << text;
  EXPECT_NE(text.find(squeezed(R"(Launch "review" 发布评审)")), std::string::npos) << text;
  // The whole CJK font is several megabytes; the glyphs used are a few.
  EXPECT_LT(std::filesystem::file_size(file), 200'000u);
}

TEST_F(ExportWriters, AFileThatCannotBeWrittenIsAFailure) {
  const Document document = sample("timestamp,speaker");
  // The folder is never created, so every format must report the failure instead of creating it.
  const auto missing = dir_ / "no-such-folder" / "out";
  for (const Format format : {Format::txt, Format::srt, Format::docx, Format::pdf}) {
    EXPECT_FALSE(write_document(document, format, missing)) << extension(format);
  }
}

}  // namespace
}  // namespace skivra::server::exports
