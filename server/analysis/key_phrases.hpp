#pragma once
// The phrases that say what a stretch of a meeting is about: frequent in it
// and rare elsewhere.

#include <string>
#include <vector>

#include "analysis/corpus.hpp"

namespace skivra::server::analysis {

// Up to `count` phrases of `span`, best first, no two sharing a word. A
// word found in many of `scopes` (the chapters) weighs less.
std::vector<std::string> key_phrases(const std::vector<TimedSentence>& sentences, Span span,
                                     const std::vector<Span>& scopes, std::size_t count);

}  // namespace skivra::server::analysis
