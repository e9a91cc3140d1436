#pragma once
// The query of a speech stream: what the client sends and in which format,
// and which results it wants. Unknown parameters are ignored; a known one
// with a value this server cannot honour is refused with a reason the
// client sees in the close frame.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "http/message.hpp"

namespace skivra::server::api::listen {

struct StreamParams {
  std::string model = "general";  // accepted as given; the server has one model per language
  std::string language = "multi";
  int sample_rate = 16000;
  int channels = 1;
  bool interim_results = false;
  bool punctuate = false;
  bool diarize = false;
  std::optional<int> endpointing_ms = std::nullopt;  // absent: the engine's own pause
};

inline constexpr int kLowestSampleRate = 8000;
inline constexpr int kHighestSampleRate = 48000;
inline constexpr int kMostChannels = 8;
inline constexpr int kLongestEndpointingMs = 10000;

inline constexpr const char* kOnlyLinear16 = "encoding must be linear16";
inline constexpr const char* kBadSampleRate =
    "sample_rate must be a whole number from 8000 to 48000";
inline constexpr const char* kBadChannels = "channels must be a whole number from 1 to 8";
inline constexpr const char* kBadEndpointing =
    "endpointing must be false or a whole number of milliseconds from 10 to 10000";
// Followed by the parameter's name.
inline constexpr const char* kNotTrueOrFalse = "must be true or false: ";

base::Result<StreamParams> parse_stream_params(const http::Fields& query);

}  // namespace skivra::server::api::listen
