/*
 * Checks the names from file_name and content_disposition against one table of hostile titles:
 * folder paths, CR/LF, quotes, backslashes, percent signs, NUL, invalid UTF-8 and overlong text.
 * Every header must be printable ASCII, pass safe_header_value, and parse back under
 * read_disposition into the expected UTF-8 and ASCII names. A second test checks that the
 * extension follows the format, also in the fallback name.
 */
#include "export/file_name.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "http/message.hpp"

namespace skivra::server::exports {
namespace {

// The two names of a Content-Disposition value, read as a client reads them.
struct Disposition {
  std::string plain;     // filename="…", unquoted
  std::string extended;  // filename*=UTF-8''…, percent-decoded
};

// The extended part may hold only unreserved characters and "%", so any raw byte percent_encode
// let through makes the match fail and the assertion below report the header.
std::optional<Disposition> read_disposition(const std::string& header) {
  static const std::regex shape(
      R"re(^attachment; filename="((?:[^"\\]|\\.)*)"; filename\*=UTF-8''([A-Za-z0-9%._~-]+)$)re");
  std::smatch match;
  if (!std::regex_match(header, match, shape)) return std::nullopt;
  return Disposition{match[1], http::percent_decode(match[2].str(), false)};
}

TEST(ExportFileName, EveryTitleGivesAHeaderThatCannotBreak) {
  struct Case {
    std::string title;
    std::string name;   // the UTF-8 name (filename*)
    std::string plain;  // the ASCII name (filename)
  };
  // 300 characters tests the cut at 100.
  const std::string long_title(300, 'x');
  std::string hundred_e;
  // "é" is two bytes, so the cut falls before "tail" after 100 characters, while the ASCII name is
  // all "_" and falls back.
  for (int i = 0; i < 100; ++i) hundred_e += "é";
  // Trace for "../../etc/passwd": slashes become "_" giving "_.._etc_passwd"; the UTF-8 name keeps
  // its leading "_" since only dots and blanks are trimmed, while the ASCII trim also drops "_"
  // and leaves "etc_passwd".
  const Case cases[] = {
      {"Weekly sync", "Weekly sync.pdf", "Weekly sync.pdf"},
      {"周会 记录", "周会 记录.pdf", "transcript.pdf"},
      {"Réunion – Q3 预算", "Réunion – Q3 预算.pdf", "R_union _ Q3.pdf"},
      {R"(Q3 "plan" \final\)", "Q3 _plan_ _final_.pdf", "Q3 _plan_ _final.pdf"},
      {"../../etc/passwd", "_.._etc_passwd.pdf", "etc_passwd.pdf"},
      {"C:\\Users\\ann\\notes", "C__Users_ann_notes.pdf", "C__Users_ann_notes.pdf"},
      {"a\r\nSet-Cookie: x=1", "a  Set-Cookie_ x=1.pdf", "a  Set-Cookie_ x=1.pdf"},
      {"100% done; ok?", "100% done; ok_.pdf", "100_ done; ok.pdf"},
      {"...", "transcript.pdf", "transcript.pdf"},
      {"", "transcript.pdf", "transcript.pdf"},
      {std::string("nul\0here", 8), "nul here.pdf", "nul here.pdf"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte.pdf", "bad _ byte.pdf"},
      {long_title, std::string(100, 'x') + ".pdf", std::string(100, 'x') + ".pdf"},
      {hundred_e + "tail", hundred_e + ".pdf", "transcript.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(file_name(c.title, Format::pdf), c.name);
    const std::string header = content_disposition(c.title, Format::pdf);
    EXPECT_TRUE(http::safe_header_value(header));
    for (const char byte : header) {
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << int(byte);
    }
    const auto read = read_disposition(header);
    ASSERT_TRUE(read) << header;
    EXPECT_EQ(read->extended, c.name);
    EXPECT_EQ(read->plain, c.plain);
  }
}

TEST(ExportFileName, TheExtensionFollowsTheFormat) {
  EXPECT_EQ(file_name("Notes", Format::docx), "Notes.docx");
  EXPECT_EQ(file_name("Notes", Format::srt), "Notes.srt");
  EXPECT_EQ(file_name("Notes", Format::txt), "Notes.txt");
  // The fallback plain name still carries the requested format's extension.
  EXPECT_EQ(read_disposition(content_disposition("周会", Format::srt))->plain, "transcript.srt");
}

}  // namespace
}  // namespace skivra::server::exports
