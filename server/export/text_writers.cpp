// The two plain-text formats, and the choice of writer by format.
#include <cstdio>
#include <fstream>

#include "export/writers.hpp"

namespace skivra::server::exports {
namespace {

// "01:05:09,250": subtitles always carry hours and milliseconds.
std::string srt_time(std::int64_t ms) {
  char millis[8];
  // ",%03lld" fills 5 bytes with its terminator for 0 to 999; 3909250 ms gives ",250" after
  // clock_text's "01:05:09".
  std::snprintf(millis, sizeof millis, ",%03lld", static_cast<long long>(ms % 1000));
  return clock_text(ms, true) + millis;
}

base::Status finished(std::ofstream& out, const std::filesystem::path& file) {
  // Flushing first makes a failed buffered write show in the stream state; a file that never
  // opened also leaves the stream failed.
  out.flush();
  if (!out) return std::unexpected("cannot write " + file.string());
  return {};
}

}  // namespace

base::Status write_txt(const Document& document, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << document.title << '\n';
  if (!document.details.empty()) out << document.details << '\n';
  for (const Entry& entry : document.entries) {
    out << '\n';
    const std::string start = document.start_of(entry);
    if (!entry.speaker.empty() || !start.empty()) {
      // The single blank goes between speaker and time only when both are shown.
      out << entry.speaker << (entry.speaker.empty() || start.empty() ? "" : " ") << start << '\n';
    }
    out << entry.text << '\n';
  }
  return finished(out, file);
}

base::Status write_srt(const Document& document, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::size_t number = 0;
  for (const Entry& entry : document.entries) {
    // Cues are numbered from 1 with no gaps, whatever the entries hold.
    out << ++number << '\n'
        << srt_time(entry.start_ms) << " --> " << srt_time(entry.end_ms) << '\n';
    if (!entry.speaker.empty()) out << entry.speaker << ": ";
    // The blank line closes the cue; the last cue ends with one as well.
    out << entry.text << "\n\n";
  }
  return finished(out, file);
}

base::Status write_document(const Document& document, Format format,
                            const std::filesystem::path& file) {
  switch (format) {
    case Format::docx:
      return write_docx(document, file);
    case Format::pdf:
      return write_pdf(document, file);
    case Format::srt:
      return write_srt(document, file);
    case Format::txt:
      return write_txt(document, file);
  }
  // Reached only when format holds a value none of the cases above name.
  return std::unexpected("unknown export format");
}

}  // namespace skivra::server::exports
