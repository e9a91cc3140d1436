#pragma once
// Language values as clients send them ("auto", "en-US", "zh-CN-yueyu",
// "zh-CN+en", …) reduced to the one key an engine decides on, and the plain
// name a refusal shows.

#include <string>
#include <string_view>

namespace skivra::server::speech {

// "auto" for "auto", "multi" and an empty value (let the engine choose);
// "yue" for Cantonese ("zh-CN-yueyu"); otherwise the lower-cased first
// subtag: "en-US" → "en", "zh-CN-sichuan" → "zh", "zh-CN+en" → "zh".
std::string language_key(std::string_view language);

// "English", "Chinese", …; a value this table does not know is named as given.
std::string language_name(std::string_view language);

// "<Language name> is not available on this server".
std::string unavailable_language_text(std::string_view language);

}  // namespace skivra::server::speech
