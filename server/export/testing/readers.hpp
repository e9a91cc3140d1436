#pragma once
// Exported files read back by the programs people open them with: the PDF by
// poppler's pdftotext and pdfinfo, the Word document by docx2txt and by
// Python's XML parser (every part must be well-formed), subtitles by a
// parser of the SubRip rules.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace skivra::server::exports::testing {

// Text of the PDF in reading order, pages apart by form feeds; fails the
// test when pdftotext refuses the file.
std::string pdf_text(const std::filesystem::path& pdf);
int pdf_pages(const std::filesystem::path& pdf);

struct PdfWord {
  int page = 0;  // from 1
  double top = 0;
  double bottom = 0;
  double page_height = 0;
  std::string text;
};
// Every word with its box (points from the page's top).
std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf);

// The paragraphs of the document, one a line.
std::string docx_text(const std::filesystem::path& docx);
// The names of the parts that are not well-formed XML and the parser's
// complaint; empty when every part parses. Also names a missing
// [Content_Types].xml or word/document.xml.
std::string docx_xml_problems(const std::filesystem::path& docx);

struct Cue {
  int number = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;  // its lines joined by "\n"
};
// Cues as a player reads them: a number line, "HH:MM:SS,mmm --> HH:MM:SS,mmm",
// text lines up to a blank line. A block that breaks the rules fails the
// test and is left out.
std::vector<Cue> parse_srt(std::string_view text);

// All of a file.
std::string file_text(const std::filesystem::path& file);
// `text` without white space, for comparing text that a reader wrapped.
std::string squeezed(std::string_view text);

}  // namespace skivra::server::exports::testing
