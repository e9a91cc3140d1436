// The export's file name proposed by the page, made safe for the save dialog.
#include "check.hpp"
#include "lib/files/file_name.hpp"

using namespace skivra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = fuzz::as_text(data, size);
  const std::string cleaned = files::clean_file_name(name);
  FUZZ_CHECK(!cleaned.empty());
  FUZZ_CHECK(fuzz::valid_utf8(cleaned));
  for (const char c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
    FUZZ_CHECK(std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos);
  }
  FUZZ_CHECK(cleaned.back() != '.' && cleaned.back() != ' ');
  FUZZ_CHECK(cleaned != "." && cleaned != "..");
  // A clean name stays as it is, except that white space freed by dropping
  // the final dots goes on a second pass ("notes. \u2003 ." keeps its U+2003).
  if (static_cast<unsigned char>(cleaned.back()) < 0x80) {
    FUZZ_CHECK(files::clean_file_name(cleaned) == cleaned);
  }

  const std::string_view extension = files::file_extension(cleaned);
  FUZZ_CHECK(cleaned.ends_with(extension));
  const auto type = files::save_file_type(cleaned);
  FUZZ_CHECK(type.has_value() == !extension.empty());
  return 0;
}
