/*
 * Reads the known stream parameters out of parsed query fields, starting from the StreamParams
 * defaults and returning the first refusal it meets. Checks run in a fixed order: encoding,
 * sample_rate, channels, the three flags, then endpointing. A query with several bad values
 * therefore reports the earliest of these.
 */
#include "api/listen/params.hpp"

#include <charconv>
#include <string_view>

namespace skivra::server::api::listen {
namespace {

// Returns the first field with the name, so a repeated parameter keeps its first value.
const std::string* find(const http::Fields& query, std::string_view name) {
  for (const auto& [key, value] : query) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<int> whole_number(std::string_view text, int lowest, int highest) {
  int value = 0;
  // from_chars accepts a leading minus but no plus sign or spaces. Requiring it to stop at the end
  // refuses 16k and 16000.5, an empty value fails to parse, and out-of-int values fail with an
  // error code. The range check includes both ends.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

base::Status read_flag(const http::Fields& query, std::string_view name, bool& flag) {
  const auto* value = find(query, name);
  if (value == nullptr) return {};
  if (*value == "true") {
    flag = true;
  } else if (*value == "false") {
    flag = false;
  } else {
    // The refusal names the parameter and quotes the value, as in interim_results must be true or
    // false: yes.
    return std::unexpected(std::string(name) + " " + kNotTrueOrFalse + *value);
  }
  return {};
}

}  // namespace

base::Result<StreamParams> parse_stream_params(const http::Fields& query) {
  StreamParams params;
  // model and language are copied without any check.
  if (const auto* model = find(query, "model")) params.model = *model;
  if (const auto* language = find(query, "language")) params.language = *language;
  if (const auto* encoding = find(query, "encoding"); encoding && *encoding != "linear16") {
    return std::unexpected(kOnlyLinear16);
  }
  if (const auto* rate = find(query, "sample_rate")) {
    const auto value = whole_number(*rate, kLowestSampleRate, kHighestSampleRate);
    if (!value) return std::unexpected(kBadSampleRate);
    params.sample_rate = *value;
  }
  if (const auto* channels = find(query, "channels")) {
    const auto value = whole_number(*channels, 1, kMostChannels);
    if (!value) return std::unexpected(kBadChannels);
    params.channels = *value;
  }
  for (auto [name, flag] :
       {std::pair{"interim_results", &params.interim_results},
        std::pair{"punctuate", &params.punctuate}, std::pair{"diarize", &params.diarize}}) {
    if (auto read = read_flag(query, name, *flag); !read) return std::unexpected(read.error());
  }
  if (const auto* endpointing = find(query, "endpointing");
      endpointing && *endpointing != "false") {
    // The lower bound is 10 ms, so endpointing=5 is refused, while the literal false skips this
    // block and keeps the engine's own pause.
    const auto value = whole_number(*endpointing, 10, kLongestEndpointingMs);
    if (!value) return std::unexpected(kBadEndpointing);
    params.endpointing_ms = *value;
  }
  return params;
}

}  // namespace skivra::server::api::listen
