/*
 * Cleans a proposed file name in one pass over its UTF-8. Each code point, or each invalid byte,
 * becomes a piece that keeps its bytes or is swapped for "_". The pieces are then trimmed and
 * joined, an empty result falls back to the default name, and a device stem gets a leading "_".
 * The extension helpers share extension_dot, so a leading dot never starts an extension.
 */
#include "lib/files/file_name.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "lib/files/errors.hpp"

namespace skivra::files {
namespace {

// It lies above 0x10ffff, so no decoded code point equals it.
constexpr char32_t kBadByte = 0xfffffffe;  // stands for one byte of invalid UTF-8

// One code point from the front of `text` and its length in bytes.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
  // The text must not be empty. For C3 A9, the lead gives 3 and the next byte 0x29, so the value
  // is 3<<6|0x29 = 0xe9, two bytes long.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1f;
    minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0f;
    minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    // A stray continuation byte or a lead byte above F7 lands here.
    return {kBadByte, 1};
  }
  if (text.size() < length) return {kBadByte, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0) != 0x80) return {kBadByte, 1};
    value = (value << 6) | (byte & 0x3f);
  }
  // Overlong forms such as C0 80, values past 0x10ffff and surrogates are refused. A refused
  // sequence consumes one byte, so its other bytes are examined again.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return {kBadByte, 1};
  }
  return {value, length};
}

bool is_replaced(char32_t c) {
  // C0 controls, DEL and C1 controls, and invalid bytes too, become "_".
  if (c == kBadByte || c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  constexpr std::u32string_view reserved = U"\"*/:<>?\\|";
  return reserved.find(c) != std::u32string_view::npos;
}

// Unicode White_Space (the controls among them are already replaced).
bool is_white_space(char32_t c) {
  return c == U' ' || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  return upper;
}

struct Piece {
  char32_t code_point;
  std::string_view bytes;
};

bool is_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  const std::string upper = ascii_upper(stem);
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  // COM1 to COM9 and LPT1 to LPT9 count; COM0 does not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The position of the "." that starts the extension, if any.
std::string_view::size_type extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at position 0, as in ".bashrc", starts no extension.
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < name.size();) {
    const auto [code_point, length] = next_code_point(name.substr(at));
    if (is_replaced(code_point)) {
      // The "_" view points at a string literal, while kept pieces are views into name.
      pieces.push_back({U'_', "_"});
    } else {
      pieces.push_back({code_point, name.substr(at, length)});
    }
    at += length;
  }
  auto first = pieces.begin();
  auto last = pieces.end();
  while (first != last && is_white_space(first->code_point)) ++first;
  while (last != first && is_white_space((last - 1)->code_point)) --last;
  // After the white-space trim, trailing dots and blanks go too, so "notes. ." becomes "notes".
  while (last != first && ((last - 1)->code_point == U'.' || (last - 1)->code_point == U' ')) {
    --last;
  }

  std::string cleaned;
  for (auto it = first; it != last; ++it) cleaned += it->bytes;
  // All-blank input, such as two spaces, lands here.
  if (cleaned.empty()) return std::string(kDefaultFileName);
  const std::string_view stem = std::string_view(cleaned).substr(0, extension_dot(cleaned));
  if (is_device_name(stem)) cleaned.insert(0, "_");
  return cleaned;
}

std::string_view file_extension(std::string_view name) {
  const auto dot = extension_dot(name);
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::optional<shell::SaveFileType> save_file_type(std::string_view name) {
  const std::string_view extension = file_extension(name);
  if (extension.empty()) return std::nullopt;
  // The label is upper-cased but the pattern keeps the extension's case: "a.Srt" gives "SRT file"
  // and "*.Srt".
  return shell::SaveFileType{ascii_upper(extension) + " file", "*." + std::string(extension)};
}

}  // namespace skivra::files
