#pragma once
// The stream's text messages: the client's controls and the server's
// Results and Metadata. Times in messages are seconds from the first byte of
// audio, as the protocol has them; the engine's are milliseconds.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "speech/words.hpp"

namespace skivra::server::api::listen {

enum class Control {
  keep_alive,    // only keeps the stream open
  finalize,      // answer what was heard so far as finished words
  close_stream,  // finalize, send Metadata, close
  unknown,       // not JSON, or a type this server does not know
};

Control parse_control(std::string_view text);

struct ResultsWindow {
  std::int64_t start_ms = 0;  // audio this message covers
  std::int64_t end_ms = 0;
  bool is_final = false;
  bool from_finalize = false;
};

struct Presentation {
  bool punctuate = false;  // capitalised first word, full stop after the last finished one
  bool diarize = false;    // a speaker number on each word
  int channels = 1;
};

std::string results_message(std::span<const speech::Word> words, const ResultsWindow& window,
                            const Presentation& presentation);

struct StreamSummary {
  std::string request_id = {};
  std::string created = {};  // UTC, ISO 8601
  std::int64_t audio_ms = 0;
  int channels = 1;
};

std::string metadata_message(const StreamSummary& summary);

}  // namespace skivra::server::api::listen
