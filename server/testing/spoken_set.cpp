/*
 * Builds the speech test set once per process: each of the five sentences in each of the four
 * voices, twenty clips in all. The clips are kept both separately and joined into one recording
 * with silence before each, together with each clip's span in milliseconds. shared() keeps the
 * outcome in a function-local static, so later calls reuse it, a failure included.
 */
#include "testing/spoken_set.hpp"

#include <unistd.h>

#include <filesystem>

#include "testing/spoken.hpp"

namespace skivra::server::testing {
namespace {

constexpr const char* kVoices[] = {"slt", "rms", "awb", "kal16"};
constexpr const char* kSentences[] = {
    "the weather is nice today",
    "please send me the report by friday",
    "we will meet again next week to discuss the budget",
    "i would like a cup of coffee",
    "the meeting starts at ten in the morning",
};
constexpr std::int64_t kSampleRate = 16000;

base::Status make_clips(std::vector<SpokenClip>& clips, JoinedClips& joined) {
  // The process id in the folder name keeps concurrent test processes from sharing files.
  const auto folder =
      std::filesystem::temp_directory_path() / ("skivra-spoken-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  int n = 0;
  for (const char* voice : kVoices) {
    for (const char* text : kSentences) {
      auto samples = speak_pcm16k({text, voice}, folder, "clip" + std::to_string(n));
      if (!samples) return std::unexpected(samples.error());
      // Silence before clip n cycles through 1, 2 and 3 s: n=0 adds 16000 zero samples, n=1 adds
      // 32000, n=2 adds 48000, and n=3 adds 16000 again.
      const auto pause = static_cast<std::size_t>(1 + n % 3) * kSampleRate;
      joined.samples.resize(joined.samples.size() + pause);
      // The start is measured after the pause; for the first clip 16000 * 1000 / 16000 gives 1000
      // ms. The division truncates to whole milliseconds.
      const auto start = static_cast<std::int64_t>(joined.samples.size()) * 1000 / kSampleRate;
      joined.samples.insert(joined.samples.end(), samples->begin(), samples->end());
      joined.spans_ms.emplace_back(
          start, static_cast<std::int64_t>(joined.samples.size()) * 1000 / kSampleRate);
      clips.push_back({text, voice, std::move(*samples)});
      ++n;
    }
  }
  std::filesystem::remove_all(folder);
  return {};
}

}  // namespace

const base::Result<SpokenSet>& SpokenSet::shared() {
  // The lambda runs on the first call only, and the error it returns is cached like a success, so
  // a failed build is not retried.
  static const base::Result<SpokenSet> set = [] {
    SpokenSet made;
    auto status = make_clips(made.clips_, made.joined_);
    if (!status) return base::Result<SpokenSet>(std::unexpected(status.error()));
    return base::Result<SpokenSet>(std::move(made));
  }();
  return set;
}

std::string SpokenSet::all_text() const {
  std::string text;
  // Each text is followed by one space, so the result ends with a trailing space.
  for (const auto& clip : clips_) text += clip.text + " ";
  return text;
}

std::string words_text(const std::vector<speech::Word>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word.text;
  }
  return text;
}

}  // namespace skivra::server::testing
