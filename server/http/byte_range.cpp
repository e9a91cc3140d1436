/*
 * Turns a Range header value into one of three answers for a file of known size: the whole file,
 * one inclusive byte range, or unsatisfiable. Small helpers trim spaces and tabs, read plain
 * decimal numbers and match the unit "bytes" in any case. Anything malformed, several ranges or
 * another unit gives the whole file. Only an empty suffix, an empty file or a start past the end
 * gives Unsatisfiable.
 */
#include "http/byte_range.hpp"

#include <charconv>

namespace skivra::server::http {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only: no sign, no blanks, no overflow.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // For an unsigned type from_chars accepts no sign and reports overflow, so "+1" and 2^64 both
  // fail here.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters also fail, so "12a" is not 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_unit(std::string_view text) {
  if (text.size() != 5) return false;
  constexpr std::string_view kBytes = "bytes";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only ASCII letters are lowered, which is enough to match "Bytes" or "BYTES".
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != kBytes[i]) return false;
  }
  return true;
}

}  // namespace

RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return WholeFile{};
  const auto equals = header->find('=');
  if (equals == std::string_view::npos || !is_unit(trim(header->substr(0, equals)))) {
    return WholeFile{};
  }
  const std::string_view spec = trim(header->substr(equals + 1));
  // A comma means several ranges; these are not served, so the whole file goes out.
  if (spec.find(',') != std::string_view::npos) return WholeFile{};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  const std::string_view from = trim(spec.substr(0, dash));
  const std::string_view to = trim(spec.substr(dash + 1));

  if (from.empty()) {  // the last N bytes
    const auto suffix = number(to);
    if (!suffix) return WholeFile{};
    // "-0" asks for no bytes, and an empty file has none to give.
    if (*suffix == 0 || size == 0) return Unsatisfiable{};
    // E.g. "-100" of 1000 bytes gives 900..999; "-5000" is capped at the size and gives 0..999.
    const std::uint64_t length = *suffix < size ? *suffix : size;
    return ByteRange{size - length, size - 1};
  }
  const auto first = number(from);
  if (!first) return WholeFile{};
  // An open end runs to the last byte; for an empty file this is 0, but the start check below then
  // answers Unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = number(to);
    // A reversed range such as "5-2" is malformed and ignored.
    if (!given || *given < *first) return WholeFile{};
    // An end past the file is brought in: "900-5000" of 1000 bytes gives 900..999.
    if (*given < last) last = *given;
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteRange{*first, last};
}

}  // namespace skivra::server::http
