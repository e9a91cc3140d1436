/*
 * Finds the inline script bodies of an HTML page with a small hand-written scanner, then turns
 * each body into a content-security-policy hash source. inline_scripts looks for the next
 * case-insensitive "<script" that does not come after an opening "<!--". It checks that the tag
 * name really ends there, and lets scan_start_tag step over the attributes (respecting quoted
 * values) while noting any src attribute. The body is everything up to the next "</script". The
 * returned bodies are views into the caller's string, so they are valid only while that string
 * lives. csp_hash prefixes "sha256-" to the Base64 of the SHA-256 digest and turns a runtime_error
 * from those helpers into an error value.
 */
#include "inline_scripts.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "base/base64.hpp"
#include "base/digest.hpp"

namespace skivra::assets::gen {
namespace {

// Lowercases ASCII letters only; all other bytes, UTF-8 included, are unchanged and no locale is
// consulted.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_nocase(std::string_view text, std::string_view needle, std::size_t from) {
  const auto it =
      std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                  needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// HTML whitespace: space, tab, LF, CR and FF.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag beginning at `pos` (just after the tag
// name). Returns the position after '>' (npos if the tag never ends) and
// whether a src attribute was present.
std::size_t scan_start_tag(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '>') return pos + 1;
    // Separators between attributes, and a self-closing slash, are skipped.
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    const std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      ++pos;
    }
    std::string name(html.substr(name_start, pos - name_start));
    std::ranges::transform(name, name.begin(), lower);
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    // An attribute with no value, such as async, goes straight on to the next attribute.
    if (pos >= html.size() || html[pos] != '=') continue;
    ++pos;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    // A quoted value runs to its matching quote, so a '>' inside it does not end the tag. An
    // unterminated quote makes the whole tag unterminated.
    if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
      const std::size_t close = html.find(html[pos], pos + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      pos = close + 1;
    } else {
      while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> found;
  std::size_t pos = 0;
  while (true) {
    const std::size_t tag = find_nocase(html, "<script", pos);
    const std::size_t comment = html.find("<!--", pos);
    if (tag == std::string_view::npos) break;
    // A comment that opens before the next script is skipped past its "-->", so scripts inside
    // comments are never counted. An unclosed comment ends the search.
    if (comment < tag) {
      const std::size_t comment_end = html.find("-->", comment + 4);
      if (comment_end == std::string_view::npos) break;
      pos = comment_end + 3;
      continue;
    }
    // 7 is the length of "<script".
    std::size_t after_name = tag + 7;
    // "<scripts>" or "<script-x>" is another element.
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
        html[after_name] != '/') {
      pos = after_name;
      continue;
    }
    bool has_src = false;
    const std::size_t body = scan_start_tag(html, after_name, has_src);
    if (body == std::string_view::npos) break;
    // The body ends at the first "</script", matched case-insensitively and whatever the script's
    // own text holds.
    const std::size_t close = find_nocase(html, "</script", body);
    if (close == std::string_view::npos) break;
    if (!has_src) found.push_back(html.substr(body, close - body));
    // 8 is the length of "</script". The rest of the closing tag (e.g. " >") is scanned as plain
    // text on the next pass.
    pos = close + 8;
  }
  return found;
}

std::expected<std::string, std::string> csp_hash(std::string_view script) {
  try {
    // Digest, Base64 and the prefix make the form used in a CSP script-src list.
    return "sha256-" + base::base64(base::digest_bytes(base::sha256(script)));
  } catch (const std::runtime_error& failed) {
    return std::unexpected(failed.what());
  }
}

}  // namespace skivra::assets::gen
