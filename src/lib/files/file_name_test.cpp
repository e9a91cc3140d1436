#include "lib/files/file_name.hpp"

#include <gtest/gtest.h>

namespace skivra::files {
namespace {

TEST(FileName, IsCleanedForAnyFileSystem) {
  struct Case {
    std::string_view name;
    std::string_view cleaned;
  };
  const Case cases[] = {
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"  notes.  ", "notes"},
      {"...", "transcript-export"},
      {"", "transcript-export"},
      {" . . ", "transcript-export"},
      {"\"q\"*<x>|y\\z", "_q___x__y_z"},
      // Controls of both ranges, including U+0080 and U+009F, become "_" and are not trimmed.
      {"\tmeeting\n", "_meeting_"},
      {"a\x7f"
       "b\xc2\x80"
       "c\xc2\x9f"
       "d",
       "a_b_c_d"},
      {"\xc2\xa0"
       "x",
       "x"},                                       // U+00A0 is white space, trimmed
      {"x\xc2\xa0\xc2\xa1", "x\xc2\xa0\xc2\xa1"},  // U+00A1 is not a control
      // Unicode names pass unchanged; only ASCII dots and blanks end a name.
      {"Besprechung – Q3 Übersicht.md", "Besprechung – Q3 Übersicht.md"},
      {"会议记录.txt", "会议记录.txt"},
      {"notes\xe3\x80\x80", "notes"},                // ideographic space is trimmed as white space
      {"notes.\xe2\x80\x8b", "notes.\xe2\x80\x8b"},  // zero-width space is not white space
      {"notes. \xe2\x80\x83 .", "notes. \xe2\x80\x83"},  // only "." and " " go from the end
      // Invalid UTF-8 counts as control characters.
      {"a\xff"
       "b\xc3",
       "a_b_"},
      {"\xed\xa0\x80.txt", "___.txt"},  // an encoded surrogate
      // Device names, by stem and in any case.
      {"con.txt", "_con.txt"},
      {"LPT1", "_LPT1"},
      {"lpt1", "_lpt1"},
      {"Nul.tar.gz", "Nul.tar.gz"},
      {"aux.", "_aux"},
      {"com9.srt", "_com9.srt"},
      {"COM10.txt", "COM10.txt"},
      {"COM0.txt", "COM0.txt"},
      {"console.txt", "console.txt"},
      {".con", ".con"},
      {"con .txt", "con .txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_file_name(c.name), c.cleaned) << '"' << c.name << '"';
  }
}

TEST(FileName, OffersOneTypeFromTheExtension) {
  struct Case {
    std::string_view name;
    std::optional<shell::SaveFileType> type;
  };
  const Case cases[] = {
      {"report.srt", shell::SaveFileType{"SRT file", "*.srt"}},
      {"notes.TxT", shell::SaveFileType{"TXT file", "*.TxT"}},
      {"archive.tar.gz", shell::SaveFileType{"GZ file", "*.gz"}},
      {"_con.txt", shell::SaveFileType{"TXT file", "*.txt"}},
      {"Übersicht.dé", shell::SaveFileType{"Dé file", "*.dé"}},
      {"notes", std::nullopt},
      {".bashrc", std::nullopt},
      {"transcript-export", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto type = save_file_type(c.name);
    ASSERT_EQ(type.has_value(), c.type.has_value()) << c.name;
    if (!type) continue;
    EXPECT_EQ(type->name, c.type->name) << c.name;
    EXPECT_EQ(type->pattern, c.type->pattern) << c.name;
  }
}

}  // namespace
}  // namespace skivra::files
