/*
 * Turns engine words and stream totals into the protocol's JSON text messages, and reads the
 * client's control messages. results_message walks the words once. For each word it builds an
 * entry, extends the space-joined transcript and adds to the summed confidence, then wraps all
 * three with the window's times converted from milliseconds to seconds. Serialising with the
 * replace error handler substitutes invalid UTF-8 in word text instead of throwing.
 */
#include "api/listen/messages.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace skivra::server::api::listen {
namespace {

using Json = nlohmann::json;

double seconds(std::int64_t ms) { return static_cast<double>(ms) / 1000.0; }

std::string capitalised(std::string word) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values; only
  // the first byte of the word can change.
  if (!word.empty())
    word.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(word.front())));
  return word;
}

std::string punctuated(std::span<const speech::Word> words, std::size_t index, bool is_final) {
  std::string word = words[index].text;
  if (index == 0) word = capitalised(std::move(word));
  // A lone word in a final window is both capitalised and followed by a full stop.
  if (is_final && index + 1 == words.size()) word += '.';
  return word;
}

}  // namespace

Control parse_control(std::string_view text) {
  // Parsing with exceptions off yields a discarded value for malformed input, which is not an
  // object and so maps to unknown.
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return Control::unknown;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return Control::unknown;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "KeepAlive") return Control::keep_alive;
  if (name == "Finalize") return Control::finalize;
  if (name == "CloseStream") return Control::close_stream;
  return Control::unknown;
}

std::string results_message(std::span<const speech::Word> words, const ResultsWindow& window,
                            const Presentation& presentation) {
  Json listed = Json::array();
  std::string transcript;
  double confidence = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const speech::Word& word = words[i];
    Json entry = {{"word", word.text},
                  {"start", seconds(word.start_ms)},
                  {"end", seconds(word.end_ms)},
                  {"confidence", word.confidence}};
    if (presentation.punctuate) entry["punctuated_word"] = punctuated(words, i, window.is_final);
    if (presentation.diarize) entry["speaker"] = 0;
    // The transcript takes the punctuated form whenever it was added, so it always matches what
    // the word entries carry.
    const auto& shown = presentation.punctuate ? entry["punctuated_word"] : entry["word"];
    if (!transcript.empty()) transcript += ' ';
    transcript += shown.get<std::string>();
    confidence += word.confidence;
    listed.push_back(std::move(entry));
  }
  // Skipping the division when there are no words leaves confidence at 0 instead of dividing by
  // zero.
  if (!words.empty()) confidence /= static_cast<double>(words.size());
  Json channel_index = {0, presentation.channels};
  // speech_final is true only for a final window that actually has words.
  const Json message = {
      {"type", "Results"},
      {"channel_index", std::move(channel_index)},
      {"start", seconds(window.start_ms)},
      {"duration", seconds(window.end_ms - window.start_ms)},
      {"is_final", window.is_final},
      {"speech_final", window.is_final && !words.empty()},
      {"from_finalize", window.from_finalize},
      {"channel",
       {{"alternatives", Json::array({{{"transcript", transcript},
                                       {"confidence", confidence},
                                       {"words", std::move(listed)}}})}}},
  };
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string metadata_message(const StreamSummary& summary) {
  const Json message = {{"type", "Metadata"},
                        {"request_id", summary.request_id},
                        {"created", summary.created},
                        {"duration", seconds(summary.audio_ms)},
                        {"channels", summary.channels}};
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace skivra::server::api::listen
