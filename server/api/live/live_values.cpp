/*
 * Checks the pieces a live recorder sends (transcript sentences, per-speaker partial captions,
 * duration, title, language, audio sources, calendar token, MIME type, end status) and turns them
 * into the store's shape, and builds the settings that tell the recorder where and how to stream.
 * Each reader trims text, measures it with auth::display_text_length and returns either the
 * cleaned value or one fixed refusal text. The readers share no state and need no call order.
 * Sentences pass through read_object, then range checks, and come back trimmed and in the order
 * sent.
 */
#include "api/live/live_values.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "api/auth/inputs.hpp"
#include "http/body_reader.hpp"

namespace skivra::server::api::live {
namespace {

// Upper bounds in bytes for fields checked byte by byte below, unlike the character limits in the
// header.
constexpr std::size_t kLongestLanguage = 32;
constexpr std::size_t kLongestSourceText = 64;
constexpr std::size_t kLongestCalendarToken = 128;
constexpr std::size_t kLongestMimeType = 200;
constexpr std::string_view kStreamPath = "/v1/listen";

// Returns a view into `text`, so the caller must keep the source alive; an all-blank or empty
// input gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Valid display text of `lowest` to `highest` characters.
bool text_within(std::string_view text, std::size_t lowest, std::size_t highest) {
  // A nullopt length means the text is not valid display text; the tests show control characters
  // and broken UTF-8 end up here.
  const auto length = auth::display_text_length(text);
  return length && *length >= lowest && *length <= highest;
}

// The JSON shape of one sentence; fields() tells http::read_object which members to read, and the
// tests show a missing member, a string time, a fractional time or a numeric speaker is refused.
struct SentenceBody {
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::string speaker_id;
  std::string text;
  static constexpr auto fields() {
    using B = SentenceBody;
    return std::tuple(http::field("start_time", &B::start_time),
                      http::field("end_time", &B::end_time),
                      http::field("speaker_id", &B::speaker_id), http::field("text", &B::text));
  }
};

std::optional<store::Sentence> read_sentence(const Json& item) {
  auto body = http::read_object<SentenceBody>(item);
  if (!body) return std::nullopt;
  // `text` views `body->text`, so the std::string copy below must be made while `body` is still
  // alive.
  const std::string_view text = trimmed(body->text);
  // Equal start and end pass (a zero-length sentence), and so does a sentence ending exactly at 24
  // hours (86400000 ms).
  const bool timed = body->start_time >= 0 && body->start_time <= body->end_time &&
                     body->end_time <= kLongestRecordingMs;
  // The speaker id is measured untrimmed, while the text is measured after trimming, so "  " is
  // refused as text.
  if (!timed || !text_within(body->speaker_id, 1, kLongestSpeakerId) ||
      !text_within(text, 1, kLongestSentence)) {
    return std::nullopt;
  }
  return store::Sentence{body->start_time, body->end_time, body->speaker_id, std::string(text)};
}

}  // namespace

base::Result<std::vector<store::Sentence>> read_sentences(const std::vector<Json>& sentences) {
  // The count is checked before any item is parsed, so an oversized list is refused whole with
  // kBadSentences.
  if (sentences.size() > kMostSentences) return std::unexpected(std::string(text::kBadSentences));
  std::vector<store::Sentence> read;
  read.reserve(sentences.size());
  for (const Json& item : sentences) {
    auto sentence = read_sentence(item);
    if (!sentence) {
      // The 1-based place of the failing item: after two good sentences, `read.size()` is 2 and
      // the message ends in "3".
      return std::unexpected(std::string(text::kBadSentence) + std::to_string(read.size() + 1));
    }
    read.push_back(std::move(*sentence));
  }
  return read;
}

base::Result<std::map<std::string, std::string>> read_partials(const Json& partials) {
  const auto refused = [] { return std::unexpected(std::string(text::kBadPartials)); };
  if (!partials.is_object() || partials.size() > kMostPartials) return refused();
  std::map<std::string, std::string> read;
  for (const auto& [speaker, value] : partials.items()) {
    // Speaker keys must be 1 to kLongestSpeakerId characters and are kept untrimmed; values must
    // be JSON strings.
    if (!value.is_string() || !text_within(speaker, 1, kLongestSpeakerId)) return refused();
    const std::string_view text = trimmed(value.get_ref<const std::string&>());
    // A blank or empty text passes the check with length 0 but is then left out of the map rather
    // than refused.
    if (!text_within(text, 0, kLongestSentence)) return refused();
    if (!text.empty()) read.emplace(speaker, text);
  }
  return read;
}

base::Result<std::int64_t> duration_ms(double seconds) {
  // Rounds to the nearest millisecond: 12.3456 s gives 12345.6 and then 12346; NaN and infinity
  // stay non-finite and are refused.
  const double ms = std::round(seconds * 1000.0);
  if (!std::isfinite(ms) || ms < 0 || ms > static_cast<double>(kLongestRecordingMs)) {
    return std::unexpected(std::string(text::kBadDuration));
  }
  return static_cast<std::int64_t>(ms);
}

base::Result<std::string> read_title(std::string_view title) {
  const std::string_view text = trimmed(title);
  // An empty or all-blank title is accepted and becomes "".
  if (!text_within(text, 0, kLongestTitle)) return std::unexpected(std::string(text::kBadTitle));
  return std::string(text);
}

bool valid_language(std::string_view language) {
  return !language.empty() && language.size() <= kLongestLanguage &&
         std::ranges::all_of(language, [](char c) {
           // The cast keeps std::isalnum defined for bytes above 0x7f, which then fail the test.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

base::Result<std::string> read_sources(const std::vector<Json>& sources) {
  const auto refused = [] { return std::unexpected(std::string(text::kBadSources)); };
  if (sources.size() > kMostSources) return refused();
  Json stored = Json::array();
  for (const Json& item : sources) {
    if (!item.is_object()) return refused();
    // A missing "source" becomes null and fails the string test; a missing "label" defaults to "".
    const Json source = item.value("source", Json());
    const Json label = item.value("label", Json(""));
    if (!source.is_string() || !label.is_string() ||
        !text_within(source.get_ref<const std::string&>(), 1, kLongestSourceText) ||
        !text_within(label.get_ref<const std::string&>(), 0, kLongestSourceText)) {
      return refused();
    }
    // Only source and label are copied, so any other member of the item is dropped.
    stored.push_back({{"source", source}, {"label", label}});
  }
  // The list is returned as serialized JSON text, ready to store.
  return stored.dump();
}

bool valid_calendar_event_token(std::string_view token) {
  return !token.empty() && token.size() <= kLongestCalendarToken &&
         std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7f; });
}

bool valid_mime_type(std::string_view type) {
  // Space is allowed, but CR, LF and other control bytes are not; an empty string fails because it
  // has no '/'.
  return type.size() <= kLongestMimeType && type.find('/') != std::string_view::npos &&
         std::ranges::all_of(type, [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool valid_end_status(std::string_view status) {
  return status == "stopped_by_user" || status == "duration_exceeded";
}

std::string stream_url(std::string_view public_url) {
  std::string origin(public_url);
  while (origin.ends_with('/')) origin.pop_back();
  if (origin.starts_with("https://")) {
    // Replaces the five letters "https" with "wss", keeping "://"; "http" becomes "ws" the same
    // way below.
    origin.replace(0, 5, "wss");
  } else if (origin.starts_with("http://")) {
    origin.replace(0, 4, "ws");
  }
  return origin + std::string(kStreamPath);
}

Json stream_settings(std::string_view public_url, std::string_view stream_token,
                     std::string_view language) {
  // The values the stream takes as they are: one model per language, the
  // engine picks the language for "multi", 16 kHz mono 16-bit PCM.
  return {{"websocket_url", stream_url(public_url)},
          {"connections", Json::array({{{"token", stream_token}, {"auth_type", "token"}}})},
          {"model_id", "general"},
          {"language", std::string(language.empty() ? std::string_view("multi") : language)},
          {"encoding", "linear16"},
          {"sample_rate", 16000},
          {"channels", 1}};
}

}  // namespace skivra::server::api::live
