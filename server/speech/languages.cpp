/*
 * Normalizes a client's language tag to a short key and gives the language's English name for
 * messages; a tag whose key is not in the table is echoed back as given.
 */
#include "speech/languages.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace skivra::server::speech {
namespace {

using namespace std::string_view_literals;

// Every key a client of this server offers, by its first subtag.
constexpr std::array kNames = {
    std::pair{"ar"sv, "Arabic"sv},     std::pair{"da"sv, "Danish"sv},
    std::pair{"de"sv, "German"sv},     std::pair{"en"sv, "English"sv},
    std::pair{"es"sv, "Spanish"sv},    std::pair{"fi"sv, "Finnish"sv},
    std::pair{"fr"sv, "French"sv},     std::pair{"ga"sv, "Irish"sv},
    std::pair{"hi"sv, "Hindi"sv},      std::pair{"id"sv, "Indonesian"sv},
    std::pair{"it"sv, "Italian"sv},    std::pair{"ja"sv, "Japanese"sv},
    std::pair{"kk"sv, "Kazakh"sv},     std::pair{"ko"sv, "Korean"sv},
    std::pair{"kz"sv, "Kazakh"sv},     std::pair{"ms"sv, "Malay"sv},
    std::pair{"nb"sv, "Norwegian"sv},  std::pair{"nl"sv, "Dutch"sv},
    std::pair{"no"sv, "Norwegian"sv},  std::pair{"pl"sv, "Polish"sv},
    std::pair{"pt"sv, "Portuguese"sv}, std::pair{"ru"sv, "Russian"sv},
    std::pair{"sv"sv, "Swedish"sv},    std::pair{"th"sv, "Thai"sv},
    std::pair{"tl"sv, "Tagalog"sv},    std::pair{"tr"sv, "Turkish"sv},
    std::pair{"uk"sv, "Ukrainian"sv},  std::pair{"vi"sv, "Vietnamese"sv},
    std::pair{"yue"sv, "Cantonese"sv}, std::pair{"zh"sv, "Chinese"sv},
};

// Casting through unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string language_key(std::string_view language) {
  const std::string value = lower(language);
  // Empty, "auto" and "multi" all map to "auto", detection.
  if (value.empty() || value == "auto" || value == "multi") return "auto";
  // This tag is matched before the split, which would otherwise give "zh".
  if (value.starts_with("zh-cn-yueyu")) return "yue";
  // Keeps the text up to the first -, _ or +: "pt-BR" gives "pt", and a tag without any of these
  // is kept whole.
  return value.substr(0, value.find_first_of("-_+"));
}

std::string language_name(std::string_view language) {
  const std::string key = language_key(language);
  const auto* found =
      std::ranges::find(kNames, key, &std::pair<std::string_view, std::string_view>::first);
  // An unknown key returns the caller's text unchanged, not the lowercased key, so "XX-YY" stays
  // "XX-YY"; "auto" is not in the table either.
  if (found == kNames.end()) return std::string(language);
  return std::string(found->second);
}

// For example, "ga-IE" gives "Irish is not available on this server".
std::string unavailable_language_text(std::string_view language) {
  return language_name(language) + " is not available on this server";
}

}  // namespace skivra::server::speech
