/*
 * Builds the names an export is offered under. stem cleans a title once: clean_line first, then
 * the refused characters become "_", the name is cut at 100 characters and its end dots and blanks
 * are trimmed. file_name adds the format's extension. content_disposition reuses that stem twice:
 * squeezed to ASCII for filename, and percent-encoded in full for filename*. with_extension puts
 * "transcript" in for an empty stem.
 */
#include "export/file_name.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "http/message.hpp"

namespace skivra::server::exports {
namespace {

constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::string_view kFallbackName = "transcript";
constexpr std::string_view kRefusedInNames = "/\\:*?\"<>|";

// Empty when every character is unwanted; otherwise the slice between the first and last wanted
// one, so "..a. " with ". " gives "a".
std::string_view trimmed(std::string_view name, std::string_view unwanted) {
  const auto first = name.find_first_not_of(unwanted);
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(unwanted) - first + 1);
}

// The file name without its extension; clean_line has made it valid UTF-8
// without controls.
std::string stem(std::string_view title) {
  const std::string line = clean_line(title);
  std::string name;
  std::size_t characters = 0;
  // Counts characters, not bytes: g_utf8_next_char steps over one whole sequence, so 100 "é" (200
  // bytes) is 100 characters.
  for (const gchar* p = line.c_str(); *p != '\0' && characters < kMaxNameCharacters;
       p = g_utf8_next_char(p), ++characters) {
    // Every refused character is ASCII, and UTF-8 lead bytes are 0x80 or above, so only
    // single-byte characters can match here.
    if (kRefusedInNames.find(*p) != std::string_view::npos) {
      name.push_back('_');
    } else {
      name.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  // Trimming after the cut means a blank left at the 100th character goes as well.
  return std::string(trimmed(name, ". "));
}

std::string ascii_stem(std::string_view utf8_stem) {
  std::string name;
  for (const char c : utf8_stem) {
    const bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%';
    if (plain) {
      name.push_back(c);
    } else if (name.empty() || name.back() != '_') {
      name.push_back('_');
    }
  }
  const bool named = std::any_of(
      name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  // "周会" squeezes to "_", which has no letter or digit, so the plain name falls back.
  return named ? std::string(trimmed(name, "_. ")) : std::string(kFallbackName);
}

std::string with_extension(std::string_view name, Format format) {
  return std::string(name.empty() ? kFallbackName : name) + "." + std::string(extension(format));
}

}  // namespace

std::string file_name(std::string_view title, Format format) {
  return with_extension(stem(title), format);
}

std::string content_disposition(std::string_view title, Format format) {
  const std::string name = stem(title);
  return "attachment; filename=\"" + with_extension(ascii_stem(name), format) +
         "\"; filename*=UTF-8''" + http::percent_encode(with_extension(name, format));
}

}  // namespace skivra::server::exports
