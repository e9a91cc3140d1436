/*
 * Reads exported files back for tests by running outside programs (poppler, docx2txt, python3)
 * through run, which gives them the process's output folder and a 120 s limit. A nonzero exit
 * records a test failure, but whatever was printed is still returned and parsed. The PDF and
 * SubRip readers parse that output line by line with regexes; the SubRip parser also fails the
 * test on a malformed cue and skips it.
 */
#include "export/testing/readers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "testing/server_process.hpp"

namespace skivra::server::exports::testing {
namespace {

using namespace std::chrono_literals;

// Where the readers' output goes: one folder for the test process, removed
// when it ends.
struct OutputFolder {
  // The process id keeps test processes apart; output_folder holds it in a function static, so the
  // folder is created on first use and removed at exit.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("skivra-export-readers-" + std::to_string(::getpid()));
  OutputFolder() { std::filesystem::create_directories(path); }
  ~OutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& output_folder() {
  static const OutputFolder folder;
  return folder.path;
}

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto result = server::testing::run_command(program, args, output_folder(), 120s);
  // The test carries on with whatever was printed, so a following parse can report more.
  EXPECT_EQ(result.status, 0) << program << ": " << result.err;
  return result.out;
}

// Prints one line per problem and nothing otherwise, so an empty result means the archive passed;
// it tries every member in the zip as XML.
constexpr std::string_view kCheckDocx = R"(
import sys, zipfile, xml.etree.ElementTree as ET
archive = zipfile.ZipFile(sys.argv[1])
names = archive.namelist()
problems = [need + ": missing" for need in ("[Content_Types].xml", "word/document.xml")
            if need not in names]
for name in names:
    try:
        ET.fromstring(archive.read(name))
    except ET.ParseError as error:
        problems.append(name + ": " + str(error))
print("\n".join(problems), end="")
)";

std::int64_t srt_ms(const std::smatch& match, int first) {
  auto part = [&](int i) { return std::stoll(match[first + i].str()); };
  // first is the hours group; 01:05:09,250 gives ((1*60+5)*60+9)*1000+250 = 3909250.
  return ((part(0) * 60 + part(1)) * 60 + part(2)) * 1000 + part(3);
}

}  // namespace

std::string pdf_text(const std::filesystem::path& pdf) {
  return run("/usr/bin/pdftotext", {"-enc", "UTF-8", pdf.string(), "-"});
}

int pdf_pages(const std::filesystem::path& pdf) {
  const std::string info = run("/usr/bin/pdfinfo", {pdf.string()});
  // Matches pdfinfo's "Pages:  3" line.
  static const std::regex pages(R"(Pages:\s+(\d+))");
  std::smatch match;
  if (!std::regex_search(info, match, pages)) {
    ADD_FAILURE() << "pdfinfo gave no page count: " << info;
    // 0 lets a caller still compare, after the failure is recorded.
    return 0;
  }
  return std::stoi(match[1].str());
}

std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf) {
  const std::string html = run("/usr/bin/pdftotext", {"-bbox", "-enc", "UTF-8", pdf.string(), "-"});
  static const std::regex page(R"re(<page width="[\d.]+" height="([\d.]+)">)re");
  static const std::regex word(
      R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  int page_number = 0;
  double height = 0;
  std::istringstream lines(html);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // A page line advances the page number, starting at 1, and sets the height given to the words
    // that follow it; only the vertical box edges are kept.
    if (std::regex_search(line, match, page)) {
      ++page_number;
      height = std::stod(match[1].str());
    } else if (std::regex_search(line, match, word)) {
      words.push_back(PdfWord{page_number, std::stod(match[1].str()), std::stod(match[2].str()),
                              height, match[3].str()});
    }
  }
  return words;
}

std::string docx_text(const std::filesystem::path& docx) {
  return run("/usr/bin/docx2txt", {docx.string(), "-"});
}

std::string docx_xml_problems(const std::filesystem::path& docx) {
  return run("/usr/bin/python3", {"-c", std::string(kCheckDocx), docx.string()});
}

std::vector<Cue> parse_srt(std::string_view text) {
  static const std::regex number(R"(\d+)");
  static const std::regex times(
      R"((\d{2}):(\d{2}):(\d{2}),(\d{3}) --> (\d{2}):(\d{2}):(\d{2}),(\d{3}))");
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // Drops a carriage return so CRLF files read like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::vector<Cue> cues;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    std::smatch match;
    // A block needs a number line followed by a times line; otherwise its lines up to the next
    // blank are skipped, so one bad block does not spoil the cues after it.
    if (!std::regex_match(lines[i], number) || i + 1 >= lines.size() ||
        !std::regex_match(lines[i + 1], match, times)) {
      ADD_FAILURE() << "not a cue at line " << i + 1 << ": " << lines[i];
      while (i < lines.size() && !lines[i].empty()) ++i;
      continue;
    }
    // Groups 1 to 4 are the start time and 5 to 8 the end.
    Cue cue{std::stoi(lines[i]), srt_ms(match, 1), srt_ms(match, 5), ""};
    for (i += 2; i < lines.size() && !lines[i].empty(); ++i) {
      cue.text += (cue.text.empty() ? "" : "\n") + lines[i];
    }
    EXPECT_FALSE(cue.text.empty()) << "cue " << cue.number << " has no text";
    cues.push_back(std::move(cue));
  }
  return cues;
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string squeezed(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // std::isspace also drops tabs, form feeds and line breaks, so page breaks and wrapping do not
    // change the result.
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

}  // namespace skivra::server::exports::testing
