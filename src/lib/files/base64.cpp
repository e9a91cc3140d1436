/*
 * Decodes strict Base64 in two passes. The first checks the length, the trailing padding and every
 * symbol against a 256-entry table built at compile time. The second packs the six-bit values into
 * bytes, and each error names its offset.
 */
#include "lib/files/base64.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace skivra::files {
namespace {

constexpr std::uint8_t kInvalid = 0xff;

// Every byte maps to kInvalid except the 64 symbols, which map to their six-bit index; '=' stays
// invalid.
constexpr std::array<std::uint8_t, 256> make_alphabet() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view symbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kAlphabet = make_alphabet();

std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII other than space is quoted; anything else, such as a tab, shows as byte 0x09.
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", byte);
  return std::string("byte ") + hex;
}

std::string invalid_padding(std::size_t offset) {
  return "invalid padding at offset " + std::to_string(offset);
}

}  // namespace

shell::Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected("invalid length " + std::to_string(text.size()) +
                           ": not a multiple of 4 (padding is required)");
  }
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Three or more trailing '=' fail here; for example, "A===" reports offset 1.
  if (padding > 2) {
    return std::unexpected(invalid_padding(text.size() - padding));
  }
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (kAlphabet[static_cast<unsigned char>(text[i])] == kInvalid) {
      const char c = text[i];
      // An '=' before the trailing padding, as in "=A==", is reported as bad padding.
      if (c == '=') return std::unexpected(invalid_padding(i));
      return std::unexpected("invalid character " + describe(c) + " at offset " +
                             std::to_string(i));
    }
  }

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Only the low bits are read, so old bits shifting out of the 32-bit value do no harm.
    bits = (bits << 6) | kAlphabet[static_cast<unsigned char>(text[i])];
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // Canonical form: the bits of the last symbol that carry no data are zero.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) {
    // For "eA==", 'e' and 'A' give 12 bits: one byte 'x' and four leftover zero bits. "eB=="
    // leaves 0001 and is refused.
    return std::unexpected("invalid last symbol " + describe(text[symbols - 1]) + " at offset " +
                           std::to_string(symbols - 1) + ": its unused bits are not zero");
  }
  return out;
}

}  // namespace skivra::files
