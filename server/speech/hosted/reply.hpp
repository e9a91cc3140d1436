#pragma once
// Reading the transcription endpoint's answers: verbose_json with words (or
// only segments) on success, `{"error": {"message": …}}` otherwise.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "speech/words.hpp"

namespace skivra::server::speech::hosted {

struct Transcript {
  std::vector<Word> words;
  std::string language;  // as the service names it; may be empty
};

// Words with times moved by `offset_ms`. Without a `words` list, each
// segment's text is spread over its time, word by word, in proportion to
// the words' lengths.
base::Result<Transcript> parse_transcript(std::string_view body, std::int64_t offset_ms);

// The error text for a reply with a status outside 2xx.
std::string failure_text(unsigned status, std::string_view body);

}  // namespace skivra::server::speech::hosted
