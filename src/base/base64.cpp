/*
 * Encodes bytes as Base64 or Base64url and decodes both strictly. Encoding goes through OpenSSL's
 * EVP_EncodeBlock, and base64url rewrites the standard text. Decoding first checks the length, the
 * padding and every symbol against a 256-entry table built at compile time, including the
 * zero-bits rule for the last symbol. Only then does decode_checked hand the text to
 * EVP_DecodeBlock. decode_base64url maps its text to the standard alphabet and appends the missing
 * padding, so one block decoder serves both.
 */
#include "base/base64.hpp"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace skivra::base {
namespace {

constexpr std::uint8_t kInvalid = 0xff;
constexpr std::string_view kStandardSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Alphabet = std::array<std::uint8_t, 256>;

// Maps each byte value to its 6-bit symbol value or kInvalid. '=' is in neither alphabet, so
// check_symbols finds it invalid and then reports it as misplaced padding or as a stray character.
constexpr Alphabet make_alphabet(std::string_view symbols) {
  Alphabet table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr Alphabet kStandard = make_alphabet(kStandardSymbols);
constexpr Alphabet kUrl = make_alphabet(kUrlSymbols);

std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Printable ASCII other than space is shown quoted. Space, control bytes and non-ASCII bytes are
  // shown as hex, e.g. "byte 0x20".
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", byte);
  return std::string("byte ") + hex;
}

std::string invalid_padding(std::size_t offset) {
  return "invalid padding at offset " + std::to_string(offset);
}

std::string invalid_length(std::size_t size, std::string_view why) {
  return "invalid length " + std::to_string(size) + ": " + std::string(why);
}

// Standard Base64 with padding; `text` is already checked, so OpenSSL's block
// decoder only has to turn it into bytes.
std::string decode_checked(std::string_view text, std::size_t padding) {
  // EVP_DecodeBlock writes three bytes for every four symbols, padding included, so 8 symbols give
  // room for 6 bytes before the padding bytes are trimmed below.
  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  // The block decoder also counts the bytes that the padding stands for.
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

// Checks the symbols (everything before the padding) against `alphabet`.
Status check_symbols(std::string_view symbols, const Alphabet& alphabet, bool padded) {
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (alphabet[static_cast<unsigned char>(symbols[i])] == kInvalid) {
      const char c = symbols[i];
      if (padded && c == '=') return std::unexpected(invalid_padding(i));
      return std::unexpected("invalid character " + describe(c) + " at offset " +
                             std::to_string(i));
    }
  }
  // Canonical form: the bits of the last symbol that carry no data are zero.
  const std::size_t unused_bits = symbols.size() * 6 % 8;
  if (unused_bits == 0) return {};
  const char last = symbols.back();
  // Example: "Zg" holds 12 bits for one byte, so the low 4 bits of 'g' (value 32, binary 100000)
  // must be zero; 'h' (33) fails.
  if ((alphabet[static_cast<unsigned char>(last)] & ((1u << unused_bits) - 1)) != 0) {
    return std::unexpected("invalid last symbol " + describe(last) + " at offset " +
                           std::to_string(symbols.size() - 1) + ": its unused bits are not zero");
  }
  return {};
}

}  // namespace

std::string base64(std::string_view bytes) {
  // One extra byte for the NUL that EVP_EncodeBlock writes after the text.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // written does not count the NUL, so resizing drops it. Empty input gives 0 and an empty string.
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string base64url(std::string_view bytes) {
  std::string text = base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Padding is stripped first, then the two symbols that differ between the alphabets are swapped.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<std::string> decode_base64(std::string_view text) {
  // The block decoder takes its length as an int.
  if (text.size() > INT_MAX) return std::unexpected(invalid_length(text.size(), "too long"));
  if (text.size() % 4 != 0) {
    return std::unexpected(
        invalid_length(text.size(), "not a multiple of 4 (padding is required)"));
  }
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Three or more trailing '=' cannot be padding. The offset is the first '=' of the run: "Z==="
  // gives 1 and "====" gives 0.
  if (padding > 2) return std::unexpected(invalid_padding(text.size() - padding));
  // An '=' before the trailing run stays among the symbols and is reported as padding, e.g.
  // "Zg==Zg==" at offset 2.
  if (auto checked = check_symbols(text.substr(0, text.size() - padding), kStandard, true);
      !checked) {
    return std::unexpected(checked.error());
  }
  return decode_checked(text, padding);
}

Result<std::string> decode_base64url(std::string_view text) {
  // Leaves room for the padding the block decoder is given.
  if (text.size() > INT_MAX - 3) return std::unexpected(invalid_length(text.size(), "too long"));
  // A single leftover symbol is 6 bits, which is less than a byte. Remainders 2 and 3 carry one
  // and two bytes.
  if (text.size() % 4 == 1) {
    return std::unexpected(invalid_length(text.size(), "one symbol left over"));
  }
  if (auto checked = check_symbols(text, kUrl, false); !checked) {
    return std::unexpected(checked.error());
  }
  // Restores the padding: a remainder of 2 gets "==", 3 gets "=", 0 gets none. Example: "Zm9vYg"
  // becomes "Zm9vYg==".
  const std::size_t padding = (4 - text.size() % 4) % 4;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  standard.append(padding, '=');
  return decode_checked(standard, padding);
}

}  // namespace skivra::base
